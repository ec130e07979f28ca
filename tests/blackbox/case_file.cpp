/*
 * Turns the text of a case file into a list of page_case records, or throws on the first thing it
 * refuses. The text is read line by line: a line that starts with "%%" closes the open section and
 * then adds to the current case, starts a new case or opens a new section, and other lines are
 * collected in the open section. Body bytes are checked and decoded only when their section
 * closes. A section has to be closed before its case is, because closing it stores the body in the
 * last case and the final checks of the case look at what was stored.
 */
#include "case_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <regex>
#include <set>

namespace {

// The error message for a bad count spells this number out, so the two have to change together.
constexpr std::size_t max_repeat = 1'000'000;

// A run header naming anything else is refused, so a new program has to be added here before a
// case can run it.
constexpr std::array<std::string_view, 4> known_programs = {"compose-page", "compose-dir", "minify-js", "bundle-js"};

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the escape that starts at text[i], a backslash; appends its bytes to
// out and returns the index after it.
std::size_t decode_one(std::string_view text, std::size_t i, std::string& out) {
    // A lone backslash at the end is refused here, which also makes the read of text[i + 1] below
    // stay in range.
    if (i + 1 >= text.size()) throw std::invalid_argument("a backslash ends the text");
    const char kind = text[i + 1];
    switch (kind) {
    case 'n': out += '\n'; return i + 2;
    case 't': out += '\t'; return i + 2;
    case 'r': out += '\r'; return i + 2;
    case '0': out += '\0'; return i + 2;
    case 's': out += ' '; return i + 2;
    case '\\': out += '\\'; return i + 2;
    case 'x': {
        // A digit past the end of the text counts as a bad digit, so "\x4" and "\x4g" give the
        // same error. "\x4a" gives 4 * 16 + 10 = 74, the letter J.
        const int high = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        const int low = i + 3 < text.size() ? hex_digit(text[i + 3]) : -1;
        if (high < 0 || low < 0) throw std::invalid_argument("\\x needs two hexadecimal digits");
        out += static_cast<char>(high * 16 + low);
        return i + 4;
    }
    case '{': {
        const std::size_t colon = text.find(':', i);
        const std::size_t close = text.find('}', i);
        // In "\{3}:" the brace closes before the colon, so the count has no text and the form is
        // refused.
        if (colon == std::string_view::npos || close == std::string_view::npos || colon > close)
            throw std::invalid_argument("\\{ needs the form \\{COUNT:TEXT}");
        std::size_t count = 0;
        const char* first = text.data() + i + 2;
        const char* last = text.data() + colon;
        const auto [end, error] = std::from_chars(first, last, count);
        // Comparing end with last refuses trailing characters, as in "3x:"; an empty or
        // overflowing count comes back as an error from from_chars.
        if (error != std::errc() || end != last || count == 0 || count > max_repeat)
            throw std::invalid_argument("\\{COUNT:TEXT} needs a count from 1 to 1000000");
        // The text runs from the first colon to the first "}", so it may hold more colons, but a
        // "}" in it has to be written \x7d. A repeat inside a repeat fails, since the inner one
        // finds no closing brace. "\{3:a\n}" gives three lines of "a".
        const std::string unit = decode_escapes(text.substr(colon + 1, close - colon - 1));
        if (unit.empty()) throw std::invalid_argument("\\{COUNT:TEXT} needs some text");
        for (std::size_t n = 0; n < count; ++n) out += unit;
        return close + 1;
    }
    default: throw std::invalid_argument(std::string("unknown escape \\") + kind);
    }
}

// The kinds of section a header opens, and whether lines may follow it.
enum class section_kind { none, stdin_text, file, out, err, expect_file };

// What is known of the section being read: its header's options, the number of the header's line
// and the body lines so far. The lines are views into the text being parsed, not copies.
struct section {
    section_kind kind = section_kind::none;
    bool escaped = false;
    bool regex = false;
    bool unordered = false;
    std::string path;
    int line = 0;
    std::vector<std::string_view> lines;
};

// Holds the state of one pass over one text. The run method moves the cases out at its end, so a
// parser serves for a single call.
class parser {
public:
    parser(std::string_view text, std::string_view file_name) : text_(text), file_(file_name) {}

    std::vector<page_case> run() {
        std::size_t start = 0;
        while (start < text_.size()) {
            std::size_t end = text_.find('\n', start);
            // A last line without a newline still counts as a line, while a newline at the very
            // end adds no empty one.
            if (end == std::string_view::npos) end = text_.size();
            ++line_;
            take_line(text_.substr(start, end - start));
            start = end + 1;
        }
        // The last section and case have no header after them to close them, so it happens here,
        // in the same order as at a header.
        finish_section();
        finish_case();
        return std::move(cases_);
    }

private:
    // Reports the line now being read. Checks that run later, when a section or a case closes,
    // build their own message, because by then line_ has moved on.
    [[noreturn]] void fail(const std::string& message) const {
        throw case_file_error(std::string(file_) + ":" + std::to_string(line_) + ": " + message);
    }

    // Any line starting with "%%" is taken as a header, even inside a body; an escaped section can
    // write such a line as "\x25%". Text before the first case is skipped, and so are blank lines
    // between sections.
    void take_line(std::string_view line) {
        if (line.starts_with("%%")) {
            finish_section();
            header(line);
        } else if (section_.kind != section_kind::none) {
            section_.lines.push_back(line);
        } else if (in_case_ && line.find_first_not_of(" \t") != std::string_view::npos) {
            fail("text where no section takes it; put it under a header that takes a body");
        }
    }

    // Splits header arguments into words: spaces separate them, double quotes
    // keep spaces (and make "" an empty word), escapes are decoded.
    std::vector<std::string> words(std::string_view rest) const {
        std::vector<std::string> result;
        std::size_t i = 0;
        while (true) {
            while (i < rest.size() && rest[i] == ' ') ++i;
            if (i == rest.size()) return result;
            std::string raw;
            if (rest[i] == '"') {
                // A backslash does not protect a quote here: the next double quote ends the word,
                // so a quote inside it has to be written \x22.
                const std::size_t close = rest.find('"', i + 1);
                if (close == std::string_view::npos) fail("a quoted word is not closed");
                raw = rest.substr(i + 1, close - i - 1);
                i = close + 1;
                if (i < rest.size() && rest[i] != ' ') fail("a quoted word must be followed by a space");
            } else {
                const std::size_t end = std::min(rest.find(' ', i), rest.size());
                raw = rest.substr(i, end - i);
                if (raw.find('"') != std::string::npos) fail("a double quote inside a word; write \\x22");
                i = end;
            }
            // Decoding comes after splitting, so an escaped space or quote cannot split a word:
            // a\sb "c d" "" gives the three words "a b", "c d" and an empty one.
            result.push_back(decode(raw));
        }
    }

    std::string decode(std::string_view raw) const {
        try {
            return decode_escapes(raw);
        } catch (const std::invalid_argument& e) {
            fail(e.what());
        }
    }

    // Hands the path back unchanged once it is neither empty nor absolute, so header can wrap its
    // arguments in the call.
    std::string relative_path(const std::string& path) const {
        if (path.empty() || path.front() == '/') fail("paths of the scratch directory must be relative: " + path);
        return path;
    }

    // Options after a header's fixed words.
    void options(section& s, const std::vector<std::string>& given, std::initializer_list<std::string_view> allowed) {
        for (const std::string& option : given) {
            if (std::find(allowed.begin(), allowed.end(), option) == allowed.end())
                fail("option '" + option + "' is not allowed here");
            if (option == "escaped") s.escaped = true;
            if (option == "regex") s.regex = true;
            if (option == "unordered") s.unordered = true;
        }
        // The two read backslashes differently: an escaped body is decoded by the parser, a
        // pattern keeps them for the regex engine.
        if (s.escaped && s.regex) fail("a section is either escaped or regex");
        // An expectation carries a single match mode, so it could not hold both.
        if (s.regex && s.unordered) fail("a section is either regex or unordered");
    }

    void header(std::string_view line) {
        // These separators and remarks still close the section before them, since take_line does
        // that first; text after them needs a new header.
        if (line == "%%" || line.starts_with("%%#")) return;
        if (!line.starts_with("%% ")) fail("a header starts with '%% ' followed by a keyword");
        std::string_view rest = line.substr(3);
        const std::size_t space = rest.find(' ');
        const std::string_view keyword = rest.substr(0, space);
        // Without a space, space + 1 would wrap round to 0 and hand the keyword back as its own
        // argument.
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        // A case header is handled before its words are split, because its title is free text in
        // which quotes and backslashes mean nothing special.
        if (keyword == "case") return start_case(rest);
        if (!in_case_) fail("header '" + std::string(keyword) + "' before the first case");
        std::vector<std::string> w = words(rest);
        // The reference holds for the rest of the method because only start_case adds to cases_,
        // and that path has already returned.
        page_case& c = cases_.back();
        const auto need = [&](std::size_t fixed, std::string_view form) {
            if (w.size() < fixed) fail("the header needs the form: " + std::string(form));
        };
        const auto exactly = [&](std::size_t count, std::string_view form) {
            if (w.size() != count) fail("the header needs the form: " + std::string(form));
        };
        // For headers that may stand once in a case; start_case empties seen_, so the next case
        // can use them again.
        const auto once = [&](std::string_view what) {
            if (!seen_.insert(std::string(what)).second) fail("'" + std::string(what) + "' appears twice in one case");
        };
        // The kind stays none for headers that take no body, which is how take_line knows to
        // refuse text below them.
        section s;
        s.line = line_;
        if (keyword == "run") {
            once(keyword);
            need(1, "%% run PROGRAM ARGUMENT...");
            if (std::find(known_programs.begin(), known_programs.end(), w[0]) == known_programs.end())
                fail("unknown program " + w[0]);
            c.program = w[0];
            c.args.assign(w.begin() + 1, w.end());
        } else if (keyword == "status") {
            once(keyword);
            exactly(1, "%% status NUMBER");
            const auto [end, error] = std::from_chars(w[0].data(), w[0].data() + w[0].size(), c.status);
            // Requiring end to reach the end of the word refuses input such as "1x", which
            // from_chars alone would read as 1.
            if (error != std::errc() || end != w[0].data() + w[0].size() || c.status < 0 || c.status > 255)
                fail("the status is a number from 0 to 255");
        } else if (keyword == "stdin" || keyword == "stdout" || keyword == "stderr") {
            once(keyword);
            s.kind = keyword == "stdin"    ? section_kind::stdin_text
                     : keyword == "stdout" ? section_kind::out
                                           : section_kind::err;
            if (s.kind == section_kind::stdin_text)
                options(s, w, {"escaped"});
            else
                options(s, w, {"escaped", "regex", "unordered"});
        } else if (keyword == "file" || keyword == "expect-file") {
            need(1, "%% " + std::string(keyword) + " PATH [OPTION...]");
            s.path = relative_path(w[0]);
            s.kind = keyword == "file" ? section_kind::file : section_kind::expect_file;
            const std::vector<std::string> given(w.begin() + 1, w.end());
            if (s.kind == section_kind::file)
                options(s, given, {"escaped"});
            else
                options(s, given, {"escaped", "regex", "unordered"});
            // The keyword is part of the key, so one path can be both an input file and an
            // expected file, but not twice the same.
            if (!paths_.insert(std::string(keyword) + " " + s.path).second) fail(s.path + " is named twice");
        } else if (keyword == "dir") {
            exactly(1, "%% dir PATH");
            c.dirs.push_back(relative_path(w[0]));
        } else if (keyword == "symlink") {
            exactly(2, "%% symlink PATH TARGET");
            // The target is stored as given and may be absolute, unlike that of a hard link, which
            // has to name an input file of the case.
            c.symlinks.push_back({relative_path(w[0]), w[1]});
        } else if (keyword == "hardlink") {
            exactly(2, "%% hardlink PATH TARGET");
            c.hardlinks.push_back({relative_path(w[0]), relative_path(w[1])});
        } else if (keyword == "cwd") {
            once(keyword);
            exactly(1, "%% cwd PATH");
            c.cwd = relative_path(w[0]);
        } else if (keyword == "absent") {
            exactly(1, "%% absent PATH");
            c.absent.push_back(relative_path(w[0]));
        } else if (keyword == "unchanged") {
            exactly(1, "%% unchanged PATH");
            c.unchanged.push_back(relative_path(w[0]));
        } else if (keyword == "no-other-files") {
            once(keyword);
            exactly(0, "%% no-other-files");
            c.no_other_files = true;
        } else if (keyword == "tree-unchanged") {
            once(keyword);
            exactly(0, "%% tree-unchanged");
            c.tree_unchanged = true;
        } else {
            fail("unknown header '" + std::string(keyword) + "'");
        }
        section_ = std::move(s);
    }

    void start_case(std::string_view rest) {
        // The case before has to be checked while it is still the last one in cases_.
        finish_case();
        const std::size_t colon = rest.find(':');
        const std::string_view name = rest.substr(0, colon);
        // The test for npos comes first because colon + 1 would wrap round to 0. Only the first
        // colon separates, so the title may hold others.
        if (colon == std::string_view::npos || colon + 1 >= rest.size() || rest[colon + 1] != ' ' ||
            rest.find_first_not_of(' ', colon + 1) == std::string_view::npos)
            fail("a case header has the form: %% case NAME: what the case guards against");
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char))
            fail("a case name holds letters, digits and underscores only");
        // Names are unique over the whole text, so this set is not emptied between cases as seen_
        // and paths_ are.
        if (!names_.insert(std::string(name)).second) fail("case name " + std::string(name) + " is used twice");
        page_case c;
        c.file = file_;
        c.line = line_;
        c.name = name;
        c.title = rest.substr(colon + 2);
        cases_.push_back(std::move(c));
        in_case_ = true;
        seen_.clear();
        paths_.clear();
    }

    // Refuses body bytes that an editor could change or hide: raw control
    // bytes and white space at the end of a line.
    void check_body_line(std::string_view text, int number) const {
        for (const char c : text) {
            // As a signed char, a byte from 0x80 up would be negative and pass for a control byte,
            // so UTF-8 text would be refused.
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t') || byte == 0x7f)
                throw case_file_error(std::string(file_) + ":" + std::to_string(number) +
                                      ": a raw control byte in a body; write it as an escape in an escaped section");
        }
        if (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            throw case_file_error(std::string(file_) + ":" + std::to_string(number) +
                                  ": a body line ends in white space; write it as \\s or \\t in an escaped section");
    }

    // Joins the lines of a section into its bytes, without the empty lines at its end. A plain
    // body gets a newline after every line, so "a", "", "b", "" gives "a\n\nb\n". Escaped and
    // regex bodies are joined with nothing between the lines, so a long line can be split and each
    // newline has to be written out.
    std::string body(const section& s) const {
        std::vector<std::string_view> lines = s.lines;
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        std::string result;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const int number = s.line + 1 + static_cast<int>(i);
            check_body_line(lines[i], number);
            if (s.regex) {
                result += lines[i];
            } else if (s.escaped) {
                try {
                    // Each line is decoded by itself, so an escape cannot run on into the next
                    // line.
                    result += decode_escapes(lines[i]);
                } catch (const std::invalid_argument& e) {
                    throw case_file_error(std::string(file_) + ":" + std::to_string(number) + ": " + e.what());
                }
            } else {
                result += lines[i];
                result += '\n';
            }
        }
        if (s.regex) {
            try {
                // Compiled only to find a bad pattern while the case file is read. The error names
                // the header's line, since the pattern may span several lines.
                std::regex check(result, std::regex::ECMAScript);
            } catch (const std::regex_error& e) {
                throw case_file_error(std::string(file_) + ":" + std::to_string(s.line) + ": bad pattern: " + e.what());
            }
        }
        return result;
    }

    static expected_text expectation(const section& s, std::string bytes) {
        const match_mode mode = s.regex       ? match_mode::regex
                                : s.unordered ? match_mode::unordered_lines
                                              : match_mode::exact;
        return {std::move(bytes), mode};
    }

    // A file's unordered option groups it with the other files; its own bytes
    // are compared whole.
    static expected_text file_expectation(const section& s, std::string bytes) {
        return {std::move(bytes), s.regex ? match_mode::regex : match_mode::exact};
    }

    void finish_section() {
        section s = std::move(section_);
        // Moving a section out leaves its kind as it was, so without this reset the lines after a
        // header with no body would still be collected.
        section_ = section();
        if (s.kind == section_kind::none) return;
        page_case& c = cases_.back();
        std::string bytes = body(s);
        switch (s.kind) {
        case section_kind::stdin_text: c.stdin_text = std::move(bytes); break;
        case section_kind::file: c.files.push_back({s.path, std::move(bytes)}); break;
        case section_kind::out: c.out = expectation(s, std::move(bytes)); break;
        case section_kind::err: c.err = expectation(s, std::move(bytes)); break;
        case section_kind::expect_file:
            c.expect_files.push_back({s.path, file_expectation(s, std::move(bytes)), s.unordered});
            break;
        case section_kind::none: break;
        }
    }

    // Checks what can be judged only once the whole case is read. A file header may come after the
    // unchanged or hardlink header that names it, so those names are looked up here.
    void finish_case() {
        if (!in_case_) return;
        const page_case& c = cases_.back();
        const auto fail_case = [&](const std::string& message) {
            // Names the line of the case header, because line_ already stands at the next case or
            // at the end of the text.
            throw case_file_error(std::string(file_) + ":" + std::to_string(c.line) + ": case " + c.name + ": " +
                                  message);
        };
        if (c.program.empty()) fail_case("no '%% run' header");
        const auto is_input = [&](const std::string& path) {
            return std::any_of(c.files.begin(), c.files.end(), [&](const input_file& f) { return f.path == path; });
        };
        for (const std::string& path : c.unchanged) {
            if (!is_input(path)) fail_case("'%% unchanged " + path + "' names no input file");
        }
        // A link to anything but an input file would depend on what the
        // scratch directory happens to hold.
        for (const input_hardlink& link : c.hardlinks) {
            if (!is_input(link.target)) fail_case("'%% hardlink " + link.path + "' links to no input file");
        }
        const auto grouped = std::count_if(c.expect_files.begin(), c.expect_files.end(),
                                           [](const expected_file& f) { return f.any_order; });
        // A group is compared without regard to which file holds which content, and one file alone
        // has nothing to trade places with.
        if (grouped == 1) fail_case("an unordered file group needs at least two files");
    }

    // Views of the caller's text and file name; both have to outlive the call to run.
    std::string_view text_;
    std::string_view file_;
    int line_ = 0;
    bool in_case_ = false;
    section section_;
    std::set<std::string> names_;
    std::set<std::string> seen_;
    std::set<std::string> paths_;
    std::vector<page_case> cases_;
};

}  // namespace

std::string decode_escapes(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\') {
            // decode_one returns an index at least two further on, so the loop moves forward at
            // every escape.
            i = decode_one(text, i, out);
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::vector<page_case> parse_case_file(std::string_view text, std::string_view file_name) {
    return parser(text, file_name).run();
}
