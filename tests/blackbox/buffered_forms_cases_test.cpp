// The cases that compose with places on, run in this process twice: with the
// shortcuts that take the input's buffer at once, and with every byte read on
// its own. Both runs must write the same standard error, end with the same
// status and leave the same files; the first must also give what the case
// expects, so that this run of a case is the run the black-box driver makes.
// A warning whose rule one way of reading forgets, or reads otherwise, shows
// here as a case whose two runs differ.
//
// Every case of where.cases is run, and each case of the other files whose
// command line has --where or --strict, unless it reads standard input,
// watches, or composes pages at once in contexts of their own, which the
// switch does not reach.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "case_checks.h"
#include "case_file.h"
#include "command_line.h"
#include "compose_dir.h"
#include "compose_options.h"
#include "compose_page.h"
#include "composer_run.h"
#include "context.h"
#include "scratch_dir.h"
#include "working_directory.h"

namespace fs = std::filesystem;

namespace {

bool has_argument(const page_case& c, std::string_view argument) {
    return std::find(c.args.begin(), c.args.end(), argument) != c.args.end();
}

bool composes_with_places(const page_case& c) {
    if (c.program != "compose-page" && c.program != "compose-dir") return false;
    if (!c.stdin_text.empty()) return false;
    // A watch never ends by itself; pages at once take their jobs' own
    // contexts, which the run gives the switch as it gives them the rest.
    for (const char* left_out : {"--watch", "--serve"})
        if (has_argument(c, left_out)) return false;
    return c.file == "where.cases" || has_argument(c, "--where") || has_argument(c, "--strict");
}

struct case_slot {
    page_case the_case;
    std::string load_error;
    std::string test_name;
};

void PrintTo(const case_slot& slot, std::ostream* os) { *os << slot.test_name; }

std::vector<case_slot> cases_with_places() {
    std::vector<case_slot> slots;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(KEL_CASES_DIR))
        if (entry.path().extension() == ".cases") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        try {
            for (page_case& c : parse_case_file(read_file(file), file.filename().string()))
                if (composes_with_places(c)) {
                    std::string name = case_test_name(file, c.name);
                    slots.push_back({std::move(c), {}, std::move(name)});
                }
        } catch (const std::exception& e) {
            slots.push_back({{}, e.what(), case_test_name(file, "malformed_case_file")});
        }
    }
    return slots;
}

// The programs as their front ends describe them; their usage lines are
// never shown, since every case run here has a command line that is right.
constexpr kel_program compose_page_program = {"compose-page", "", ""};
constexpr kel_program compose_dir_program = {"compose-dir", "", ""};

// What compose-page's and compose-dir's front ends do with a command line
// that composes, but in this process, with the shortcuts on or off.
int compose_as_the_program(const page_case& c, bool buffered_forms) {
    const bool dir = c.program == "compose-dir";
    std::vector<std::string> words = {c.program};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int status = 0;
    const std::optional<kel_compose_options> options = kel_read_compose_options(
        static_cast<int>(words.size()), argv.data(), dir ? compose_dir_program : compose_page_program,
        dir ? kel_composer::dir : kel_composer::page, status);
    if (!options) return status;
    return kel_run_composition(*options, [&](kel_context& ctx) -> kel_run_outcome {
        ctx.buffered_forms = buffered_forms;
        if (!dir) return {kel_compose_page(ctx, options->source.c_str(), options->destination.c_str()) == 0 ? 0 : 255};
        std::size_t failed = 0;
        const int listed = kel_compose_dir(ctx, *options, failed);
        return {listed == 0 ? 0 : 1, failed};
    });
}

// A run's outputs, and the directory it ran in, kept for the files it left.
struct run_result {
    std::unique_ptr<scratch_dir> dir = std::make_unique<scratch_dir>();
    std::string err;
    int status = 0;

    // Standard error with the run's own directory, which a report may name, as $SCRATCH.
    std::string err_in_any_directory() const {
        std::string text = err;
        const std::string path = dir->path().string();
        for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at))
            text.replace(at, path.size(), "$SCRATCH");
        return text;
    }
};

run_result run_case(const page_case& c, bool buffered_forms) {
    run_result result;
    make_case_inputs(*result.dir, c);
    const working_directory in(*result.dir / c.cwd);
    testing::internal::CaptureStderr();
    result.status = compose_as_the_program(c, buffered_forms);
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// What differs between the files that a run left and those the case expects.
std::string files_unlike_the_case(const run_result& run, const page_case& c) {
    std::string unlike;
    for (const expected_file& f : c.expect_files) {
        if (f.any_order) continue;  // held to the other run's files only
        std::string why;
        const std::optional<std::string> bytes = file_bytes(*run.dir / f.path, why);
        if (!bytes)
            unlike += "file " + f.path + " " + why + "\n";
        else if (const auto wrong = mismatch(f.content, *bytes, {}))
            unlike += "file " + f.path + " differs\n" + *wrong;
    }
    return unlike;
}

class buffered_forms_cases : public testing::TestWithParam<case_slot> {};

TEST_P(buffered_forms_cases, give_the_same_reports_pages_and_status_with_the_buffered_forms_off) {
    const case_slot& slot = GetParam();
    if (!slot.load_error.empty()) FAIL() << slot.load_error;
    const page_case& c = slot.the_case;
    const std::string where = c.file + ":" + std::to_string(c.line) + ": " + c.name + ": " + c.title + "\n";

    const run_result on = run_case(c, true);
    const run_result off = run_case(c, false);

    if (const auto wrong = mismatch(c.err, on.err, c.program))
        ADD_FAILURE() << where << "standard error differs from the case's\n" << *wrong;
    EXPECT_EQ(on.status, c.status) << where << "exit status differs from the case's";
    EXPECT_EQ(files_unlike_the_case(on, c), "") << where;

    if (const auto wrong = mismatch({on.err_in_any_directory(), match_mode::exact}, off.err_in_any_directory(), {}))
        ADD_FAILURE() << where << "standard error differs with the buffered forms off\n" << *wrong;
    EXPECT_EQ(off.status, on.status) << where << "exit status differs with the buffered forms off";
    EXPECT_EQ(tree_changes(tree_snapshot(on.dir->path()), tree_snapshot(off.dir->path())), "")
        << where << "the files differ with the buffered forms off (was: on, is: off)";
}

INSTANTIATE_TEST_SUITE_P(cases, buffered_forms_cases, testing::ValuesIn(cases_with_places()),
                         [](const testing::TestParamInfo<case_slot>& p) { return p.param.test_name; });

}  // namespace
