// Runs every case of the case files in KEL_CASES_DIR against the built
// programs, one test per case.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "case_checks.h"
#include "case_file.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// One test: a parsed case, or the reason why a case file could not be read.
struct case_slot {
    page_case the_case;
    // Empty when the case was parsed; otherwise the_case is left default and the test fails with
    // this text before it looks at the case.
    std::string load_error;
    // gtest takes this as the parameter's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    std::string test_name;
};

// Runs while gtest registers its tests, before any of them can report a failure, so each loading
// problem becomes a slot that fails once it is run.
std::vector<case_slot> load_all_cases() {
    std::vector<case_slot> slots;
    std::vector<fs::path> files;
    std::error_code error;
    // With the error overload a directory that cannot be opened gives an empty loop instead of an
    // exception; the reason is kept for the slot added below.
    for (const fs::directory_entry& entry : fs::directory_iterator(KEL_CASES_DIR, error)) {
        if (entry.path().extension() == ".cases") files.push_back(entry.path());
    }
    // A directory is listed in no fixed order; sorting keeps the order of the tests the same from
    // run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        try {
            for (page_case& c : parse_case_file(read_file(file), file.filename().string())) {
                // Taken before the case is moved into its slot, since c.name may no longer hold
                // its text after that.
                std::string name = case_test_name(file, c.name);
                slots.push_back({std::move(c), {}, std::move(name)});
            }
        } catch (const std::exception& e) {
            // The whole file is parsed before its first case is added, so a malformed one gives
            // this single failing test, and the remaining files still load.
            slots.push_back({{}, e.what(), case_test_name(file, "malformed_case_file")});
        }
    }
    // Without this slot a wrong or empty directory would give a suite of no tests, which fails
    // nothing.
    if (files.empty())
        slots.push_back(
            {{}, std::string("no .cases files in ") + KEL_CASES_DIR + " " + error.message(), "no_case_files"});
    return slots;
}

// The reader has already refused any other program name.
fs::path program_path(const std::string& program) {
    if (program == "compose-page") return KEL_COMPOSE_PAGE;
    if (program == "compose-dir") return KEL_COMPOSE_DIR;
    if (program == "minify-js") return KEL_MINIFY_JS;
    // Whatever is not matched above ends here, so a program newly accepted by the reader needs a
    // line of its own.
    return KEL_BUNDLE_JS;
}

class page_cases : public testing::TestWithParam<case_slot> {
protected:
    // Failures here do not end the test, so one run reports every file that differs.
    void check_files(const scratch_dir& dir, const page_case& c, const std::string& where) {
        std::vector<std::string> group_expected, group_actual, group_paths;
        for (const expected_file& f : c.expect_files) {
            std::string why;
            const std::optional<std::string> bytes = file_bytes(dir / f.path, why);
            // Files marked any_order are gathered and compared as a group: which file holds which
            // content is free, but each content must occur as often as expected. Expected A, B
            // passes with B, A and fails with A, A.
            if (f.any_order) {
                group_paths.push_back(f.path);
                group_expected.push_back(f.content.text);
                // A file that cannot be read still takes its place in the group, so the lists stay
                // of equal length and the message gives the reason.
                group_actual.push_back(bytes ? *bytes : "(" + f.path + " " + why + ")");
                continue;
            }
            if (!bytes) {
                ADD_FAILURE() << where << "file " << f.path << " " << why;
                continue;
            }
            if (const auto wrong = mismatch(f.content, *bytes, {}))
                ADD_FAILURE() << where << "file " << f.path << " differs\n" << *wrong;
        }
        if (!group_paths.empty()) {
            // Copies are sorted, because the message below pairs group_actual[i] with
            // group_paths[i].
            std::vector<std::string> want = group_expected, got = group_actual;
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            std::string message;
            for (std::size_t i = 0; i < group_paths.size(); ++i)
                message += "  " + group_paths[i] + " expected one of the group, actual:\n" + shown(group_actual[i]);
            message += "  the group's expected contents:\n";
            for (const std::string& w : group_expected) message += shown(w);
            if (want != got) ADD_FAILURE() << where << "the unordered files differ\n" << message;
        }
        for (const std::string& path : c.absent) {
            std::error_code error;
            // The link itself is examined, not its target, so a dangling symlink counts as
            // existing. A path whose status cannot be determined fails too.
            if (fs::symlink_status(dir / path, error).type() != fs::file_type::not_found)
                ADD_FAILURE() << where << path << " exists but must not";
        }
        for (const std::string& path : c.unchanged) {
            const auto input = std::find_if(c.files.begin(), c.files.end(),
                                            [&](const input_file& f) { return f.path == path; });
            std::string why;
            const std::optional<std::string> bytes = file_bytes(dir / path, why);
            const std::optional<std::string> wrong = bytes ? mismatch({input->bytes, match_mode::exact}, *bytes, {})
                                                           : std::optional<std::string>("  it " + why);
            if (wrong) ADD_FAILURE() << where << "file " << path << " changed\n" << *wrong;
        }
        if (c.no_other_files) check_no_other_files(dir, c, where);
    }

    // Everything under the scratch directory must be a named path or lie above one.
    void check_no_other_files(const scratch_dir& dir, const page_case& c, const std::string& where) {
        std::set<std::string> allowed;
        const auto allow = [&](const std::string& path) {
            // Adds the path and each directory above it: out/sub/a.html allows out/sub/a.html,
            // out/sub and out.
            for (fs::path p = normal(path); !p.empty() && p != "."; p = p.parent_path())
                allowed.insert(p.generic_string());
        };
        for (const input_file& f : c.files) allow(f.path);
        for (const std::string& d : c.dirs) allow(d);
        for (const input_symlink& link : c.symlinks) allow(link.path);
        for (const input_hardlink& link : c.hardlinks) allow(link.path);
        for (const expected_file& f : c.expect_files) allow(f.path);
        std::string extra;
        // The iterator does not descend through directory symlinks, so a link is checked as one
        // entry under its own path.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
            const std::string relative = entry.path().lexically_relative(dir.path()).generic_string();
            if (!allowed.contains(relative)) extra += "    " + escaped_bytes(relative) + "\n";
        }
        if (!extra.empty()) ADD_FAILURE() << where << "the run left paths that the case does not name:\n" << extra;
    }
};

TEST_P(page_cases, run) {
    const case_slot& slot = GetParam();
    if (!slot.load_error.empty()) FAIL() << slot.load_error;
    const page_case& c = slot.the_case;
    const std::string where = c.file + ":" + std::to_string(c.line) + ": " + c.name + ": " + c.title + "\n";
    scratch_dir dir;
    make_case_inputs(dir, c);
    // A working directory that the inputs do not make would have the run
    // fail for a reason of the driver's, not the program's.
    if (!fs::is_directory(dir / c.cwd))
        FAIL() << where << "the working directory " << c.cwd << " is not a directory of the inputs";
    std::map<std::string, std::string> before;
    // Taken after the inputs are made and before the program starts, so that only the run's own
    // changes show.
    if (c.tree_unchanged) before = tree_snapshot(dir.path());
    const fs::path program = program_path(c.program);
    // The program starts in the case's cwd, whereas the files checked afterwards are looked up
    // from the scratch directory's root.
    const program_result result = run_program(program, c.args, dir / c.cwd, c.stdin_text);

    if (const auto wrong = mismatch(c.out, result.out, program.string()))
        ADD_FAILURE() << where << "standard output differs\n" << *wrong;
    if (const auto wrong = mismatch(c.err, result.err, program.string()))
        ADD_FAILURE() << where << "standard error differs\n" << *wrong;
    EXPECT_EQ(result.status, c.status) << where << "exit status differs";
    check_files(dir, c, where);
    if (c.tree_unchanged) {
        const std::string changes = tree_changes(before, tree_snapshot(dir.path()));
        if (!changes.empty()) ADD_FAILURE() << where << "the run changed the scratch directory:\n" << changes;
    }
}

// Keeps gtest from dumping a whole case as bytes when it names a parameter.
[[maybe_unused]] void PrintTo(const case_slot& slot, std::ostream* os) { *os << slot.test_name; }

INSTANTIATE_TEST_SUITE_P(cases, page_cases, testing::ValuesIn(load_all_cases()),
                         [](const testing::TestParamInfo<case_slot>& p) { return p.param.test_name; });

}  // namespace
