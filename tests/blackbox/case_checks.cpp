/*
 * Sets up the inputs of a case and judges what its run left behind. Expected text goes through
 * mismatch, which fills in the program's name, compares in the mode the case asks for and returns
 * a printable account of the difference, or nothing. Whole directories are compared by taking a
 * tree_snapshot of each state and giving both to tree_changes, which returns an empty string when
 * they agree. Reports pass their bytes through escaped_bytes, so that control characters and line
 * ends stay visible. The functions share no state.
 */
#include "case_checks.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <vector>

namespace fs = std::filesystem;

// Bytes as a quoted C-like string: printable ASCII as it is, the rest escaped.
std::string escaped_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 is negative, and shifting it would index
        // before the start of digits. As unsigned it gives digits[14] and digits[9], written \xE9.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (byte >= 0x20 && byte < 0x7f) {
                out += c;
            } else {
                out += "\\x";
                out += digits[byte >> 4];
                out += digits[byte & 15];
            }
        }
    }
    return out + "\"";
}

// Bytes shown one quoted line per line of text, so that outputs line up for a diff.
std::string shown(std::string_view bytes) {
    if (bytes.empty()) return "    (empty)\n";
    std::string out;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        // The piece keeps its newline, and a last line without one runs to the end of the text. So
        // "a\nb" is shown as "a\n" and "b", and a missing final newline can be seen.
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        out += "    | " + escaped_bytes(bytes.substr(start, end - start)) + "\n";
        start = end;
    }
    return out;
}

namespace {

// Lines keep their newlines and repeated lines stay repeated, so a line written twice does not
// pass for one written once.
std::vector<std::string> sorted_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        lines.emplace_back(bytes.substr(start, end - start));
        start = end;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line;
    return out;
}

std::string regex_escaped(std::string_view text) {
    // The backslash is in the set too. A '-' needs no escape, since it is special only inside
    // brackets.
    static const std::string special = "^$\\.*+?()[]{}|";
    std::string out;
    for (const char c : text) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // The search goes on after the inserted text. Starting again at the same place would never end
    // if that text contained what is being replaced.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// What is wrong with an output, or nothing when it is right.
std::optional<std::string> mismatch(const expected_text& expected, const std::string& actual,
                                    std::string_view program) {
    std::string want = expected.text;
    if (expected.mode == match_mode::regex) {
        // The name is escaped because it becomes part of a pattern: a '.' in it must match only a
        // dot. This has to come before the pattern is compiled, where a bare '$' is an anchor.
        want = replaced(want, "$PROGRAM", regex_escaped(program));
        // regex_match needs the whole output to fit, not just a part of it. In this grammar '.'
        // does not match a newline, and a malformed pattern throws std::regex_error instead of
        // returning a mismatch.
        if (std::regex_match(actual, std::regex(want, std::regex::ECMAScript))) return std::nullopt;
        return "  expected a match of the pattern\n    " + escaped_bytes(want) + "\n  actual:\n" + shown(actual);
    }
    want = replaced(want, "$PROGRAM", program);
    if (expected.mode == match_mode::unordered_lines) {
        const std::string want_sorted = joined(sorted_lines(want));
        const std::string actual_sorted = joined(sorted_lines(actual));
        if (want_sorted == actual_sorted) return std::nullopt;
        return "  expected these lines in any order (shown sorted):\n" + shown(want_sorted) +
               "  actual lines, sorted:\n" + shown(actual_sorted);
    }
    if (want == actual) return std::nullopt;
    // Given both ends, std::mismatch stops at the end of the shorter text. With "abc" wanted and
    // "abcd" written, the reported byte is 3, counted from zero.
    const auto diverge = std::mismatch(want.begin(), want.end(), actual.begin(), actual.end());
    return "  first difference at byte " + std::to_string(diverge.first - want.begin()) + "\n  expected:\n" +
           shown(want) + "  actual:\n" + shown(actual);
}

// Works on the text alone, without looking at the disk: "a/./b/" becomes "a/b", and "a/../b"
// becomes "b". The size check keeps the root "/" from being trimmed to nothing.
std::string normal(const std::string& path) {
    std::string out = fs::path(path).lexically_normal().generic_string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// The bytes of a regular file, or why there are none.
std::optional<std::string> file_bytes(const fs::path& path, std::string& why) {
    std::error_code error;
    // The link itself is examined, so a link, even a dangling one, is reported as not a regular
    // file and not as missing. The error code overload keeps a failed lookup from throwing.
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) {
        why = "does not exist";
        return std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
        why = "is not a regular file";
        return std::nullopt;
    }
    return read_file(path);
}

// Every path under the directory with what it is: a file's bytes, a link's
// target, or a directory. Links are not followed, so a link to a directory
// is seen as a link and its target's content is seen once, at its own place.
std::map<std::string, std::string> tree_snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // Paths are taken relative to root so that snapshots of two different directories can be
        // compared.
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        // Links must be tested first, because is_regular_file and is_directory follow them and
        // would describe the target.
        if (entry.is_symlink())
            tree[relative] = "a link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            tree[relative] = "a file holding " + escaped_bytes(read_file(entry.path()));
        else if (entry.is_directory())
            tree[relative] = "a directory";
        else
            tree[relative] = "neither a file, a link nor a directory";
    }
    return tree;
}

// Each path that differs between two snapshots, with what it was and is.
std::string tree_changes(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
    std::string changes;
    const auto show = [&](const std::string& path, const std::string& was, const std::string& is) {
        changes += "    " + escaped_bytes(path) + ": was " + was + ", is " + is + "\n";
    };
    // This pass finds paths that are gone or changed, and the next one only those that are new, so
    // no path is reported twice.
    for (const auto& [path, was] : before) {
        const auto now = after.find(path);
        if (now == after.end())
            show(path, was, "gone");
        else if (now->second != was)
            show(path, was, now->second);
    }
    for (const auto& [path, is] : after) {
        if (!before.contains(path)) show(path, "not there", is);
    }
    return changes;
}

// Files are written before the hard links, which need an existing target. A symbolic link's target
// is stored just as the case gives it, so it may dangle, while a hard link's target is looked up
// under dir.
void make_case_inputs(const scratch_dir& dir, const page_case& c) {
    for (const std::string& d : c.dirs) fs::create_directories(dir / d);
    for (const input_file& f : c.files) dir.write(f.path, f.bytes);
    for (const input_symlink& link : c.symlinks) {
        fs::create_directories((dir / link.path).parent_path());
        fs::create_symlink(link.target, dir / link.path);
    }
    for (const input_hardlink& link : c.hardlinks) {
        fs::create_directories((dir / link.path).parent_path());
        fs::create_hard_link(dir / link.target, dir / link.path);
    }
}

// "compose-page.cases" and "same_file" give "compose_page__same_file".
std::string case_test_name(const std::filesystem::path& file, const std::string& case_name) {
    // Only the last extension is dropped. GoogleTest accepts just letters, digits and underscores
    // in a parameterized test's name, so other characters of the stem become '_'; case_name is
    // appended unchanged.
    std::string stem = file.stem().string();
    std::replace_if(
        stem.begin(), stem.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return stem + "__" + case_name;
}
