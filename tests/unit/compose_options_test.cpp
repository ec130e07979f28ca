// compose-dir's and compose-page's command lines, read into the one struct
// that the run, the directory composer, the watch and the preview take.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose_options.h"

namespace {

// The reader puts the program's name in place of %s, so a refused line prints "usage: compose-dir
// dir". The last word differs between the two programs, which shows a usage line taken from the
// wrong one.
constexpr kel_program dir_program = {"compose-dir", "usage: %s dir\n", "Composes."};
constexpr kel_program page_program = {"compose-page", "usage: %s page\n", "Composes one."};

// The program's exit status, and what it printed, when it is to exit.
struct read_line {
    // Holds a value when the line can run; empty means the program is to exit with status.
    std::optional<kel_compose_options> options;
    // No expected exit status is -1, so a refusal that forgot to set one would fail its check.
    int status = -1;
    std::string out;
    std::string err;
};

// Takes the words by value because it puts the program's name in front of them, where main finds
// it.
read_line read(kel_composer which, std::vector<std::string> words) {
    words.insert(words.begin(), which == kel_composer::dir ? "compose-dir" : "compose-page");
    // The pointers lead into the strings of words, which must not change from here on. The closing
    // null is not counted: "src/" and "out/" give a count of 3 and an argv of four entries.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    read_line line;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    line.options = kel_read_compose_options(static_cast<int>(words.size()), argv.data(),
                                            which == kel_composer::dir ? dir_program : page_program, which,
                                            line.status);
    line.out = testing::internal::GetCapturedStdout();
    line.err = testing::internal::GetCapturedStderr();
    return line;
}

// Every field a command line can set, as a case expects it.
struct expected_options {
    // The defaults are what the bare line "src/ out/" must give, so a case whose expectation is {}
    // says that nothing else moved.
    std::string source = "src/";
    std::string destination = "out/";
    std::string extension = ".html";
    kel_page_tables tables = kel_page_tables::shared;
    std::optional<unsigned> jobs = 1;  // nothing: one per core, at least one
    bool where = false;
    bool strict = false;
    kel_report_form form = kel_report_form::text;
    // No value means that the option was not given, which differs from an empty name: --deps
    // followed by an empty argument gives "".
    std::optional<std::string> deps;
    bool watch = false;
    std::optional<std::string> serve;
    bool every_page = false;
};

struct options_case {
    const char* name;
    kel_composer which;
    std::vector<std::string> words;
    expected_options expected;
};

// Starts from the defaults, so a case names only the fields its line changes and the rest are
// still checked. The parameter is a plain function pointer, so the lambdas passed here can capture
// nothing.
expected_options with(void (*change)(expected_options&)) {
    expected_options expected;
    change(expected);
    return expected;
}

// Compares all the fields for each case, so an option that also touches a field that is not its
// own fails as surely as one that does nothing.
TEST(compose_options, every_option_reaches_its_field_and_no_other) {
    const std::vector<options_case> cases = {
        {"arguments alone", kel_composer::dir, {"src/", "out/"}, {}},
        {"an extension", kel_composer::dir, {"src/", "out/", ".htm"}, with([](expected_options& e) {
             e.extension = ".htm";
         })},
        {"an empty extension", kel_composer::dir, {"src/", "out/", ""}, with([](expected_options& e) {
             // An empty third argument still counts as given: it replaces ".html" instead of
             // leaving the default.
             e.extension = "";
         })},
        {"--where", kel_composer::dir, {"--where", "src/", "out/"}, with([](expected_options& e) { e.where = true; })},
        {"--strict, which the run locates itself",
         kel_composer::dir,
         {"--strict", "src/", "out/"},
         with([](expected_options& e) { e.strict = true; })},
        {"json diagnostics are located",
         kel_composer::dir,
         {"--diagnostics-format=json", "src/", "out/"},
         with([](expected_options& e) {
             e.form = kel_report_form::json;
             // Asking for JSON turns locations on as well, without --where.
             e.where = true;
         })},
        {"the form as the next argument, the last one standing",
         kel_composer::dir,
         {"--diagnostics-format", "json", "--diagnostics-format=text", "src/", "out/"},
         with([](expected_options& e) { e.where = true; })},
        {"--deps joined", kel_composer::dir, {"--deps=out.d", "src/", "out/"}, with([](expected_options& e) {
             e.deps = "out.d";
         })},
        {"--deps with an empty next argument",
         kel_composer::dir,
         {"--deps", "", "src/", "out/"},
         with([](expected_options& e) { e.deps = ""; })},
        {"--isolated on every core", kel_composer::dir, {"--isolated", "src/", "out/"}, with([](expected_options& e) {
             e.tables = kel_page_tables::isolated;
             // Only --isolated lifts the count from 1 to one per core. Without it the count stays
             // 1, even for --jobs=4096 in a case below.
             e.jobs = std::nullopt;
         })},
        {"--isolated with --jobs",
         kel_composer::dir,
         {"--jobs", "3", "--isolated", "src/", "out/"},
         with([](expected_options& e) {
             e.tables = kel_page_tables::isolated;
             // The count was given before --isolated and still holds, so --isolated must not
             // overwrite it with the number of cores.
             e.jobs = 3;
         })},
        {"--jobs without --isolated composes in turn", kel_composer::dir, {"--jobs=4096", "src/", "out/"}, {}},
        {"--watch", kel_composer::dir, {"--watch", "src/", "out/"}, with([](expected_options& e) { e.watch = true; })},
        {"--every-page with --watch",
         kel_composer::dir,
         {"--every-page", "--watch", "src/", "out/"},
         with([](expected_options& e) {
             e.watch = true;
             e.every_page = true;
         })},
        {"--every-page alone is taken, and a run writes every line anyway",
         kel_composer::dir,
         {"--every-page", "src/", "out/"},
         with([](expected_options& e) { e.every_page = true; })},
        {"--serve watches and locates", kel_composer::dir, {"--serve", "src/", "out/"}, with([](expected_options& e) {
             e.watch = true;
             e.where = true;
             // Unlike --deps, a bare --serve does not take the next word: "src/" remains the
             // source and the address is empty. An address has to be joined with "=".
             e.serve = "";
         })},
        {"--serve at an address", kel_composer::dir, {"--serve=[::1]:0", "src/", "out/"}, with([](expected_options& e) {
             e.watch = true;
             e.where = true;
             e.serve = "[::1]:0";
         })},
        {"-- ends the options", kel_composer::dir, {"--", "--where", "out/"}, with([](expected_options& e) {
             // After "--" the word "--where" is an ordinary argument, so it becomes the source,
             // "out/" is still the destination and where stays false.
             e.source = "--where";
         })},
        {"an option after the arguments is one of them",
         kel_composer::dir,
         {"src/", "out/", "--where"},
         with([](expected_options& e) { e.extension = "--where"; })},
        {"a page starts from an empty table",
         kel_composer::page,
         {"--where", "--deps=d", "src/", "out/"},
         with([](expected_options& e) {
             // A page gets isolated tables with no option asking for them, and its jobs stay at 1,
             // unlike a directory under --isolated.
             e.tables = kel_page_tables::isolated;
             e.where = true;
             e.deps = "d";
         })},
    };
    for (const options_case& c : cases) {
        SCOPED_TRACE(c.name);
        const read_line line = read(c.which, c.words);
        // Ends the test here on a refusal, since the options are dereferenced just below; the
        // message shows what the reader printed.
        ASSERT_TRUE(line.options) << line.err;
        // A line that can run prints nothing on either stream.
        EXPECT_EQ(line.out + line.err, "");
        const kel_compose_options& got = *line.options;
        const expected_options& e = c.expected;
        EXPECT_EQ(got.source, e.source);
        EXPECT_EQ(got.destination, e.destination);
        EXPECT_EQ(got.extension, e.extension);
        EXPECT_EQ(got.tables, e.tables);
        // The number of cores depends on the machine, so without an exact count only the lower
        // bound can be checked.
        if (e.jobs)
            EXPECT_EQ(got.jobs, *e.jobs);
        else
            EXPECT_GE(got.jobs, 1U);
        EXPECT_EQ(got.where, e.where);
        EXPECT_EQ(got.strict, e.strict);
        EXPECT_EQ(got.form, e.form);
        EXPECT_EQ(got.deps, e.deps);
        EXPECT_EQ(got.watch, e.watch);
        EXPECT_EQ(got.serve, e.serve);
        EXPECT_EQ(got.every_page, e.every_page);
        // No option in these cases sets this, so the reader must leave it null.
        EXPECT_EQ(got.page_lines, nullptr);
        const bool page = c.which == kel_composer::page;
        EXPECT_STREQ(got.program, page ? "compose-page" : "compose-dir");
        // This is the status for a run that fails later. A line refused by the reader gives 1 for
        // both programs, as the next test expects.
        EXPECT_EQ(got.failure_status, page ? 255 : 1);
    }
}

struct refused_case {
    kel_composer which;
    std::vector<std::string> words;
    int status;
    std::string err;  // before the usage line, which follows on standard output
};

TEST(compose_options, a_line_that_cannot_run_ends_the_program_with_its_reason) {
    // A wrong number of arguments prints the usage alone: a directory takes two or three, a page
    // exactly two. The job counts 0 and 4097 lie just outside the range 1 to 4096. The last case
    // is refused in the name of --watch, which --serve turns on.
    const std::vector<refused_case> cases = {
        {kel_composer::dir, {"src/"}, 1, ""},
        {kel_composer::dir, {"src/", "out/", ".html", "more"}, 1, ""},
        {kel_composer::page, {"page.kel", "page.html", ".html"}, 1, ""},
        {kel_composer::page, {"--watch", "page.kel", "page.html"}, 1, "compose-page: unknown option \"--watch\"\n"},
        {kel_composer::page, {"--jobs=2", "page.kel", "page.html"}, 1, "compose-page: unknown option \"--jobs=2\"\n"},
        {kel_composer::page,
         {"--every-page", "page.kel", "page.html"},
         1,
         "compose-page: unknown option \"--every-page\"\n"},
        {kel_composer::dir,
         {"--diagnostics-format=xml", "src/", "out/"},
         1,
         "compose-dir: option \"--diagnostics-format\" needs text or json\n"},
        {kel_composer::dir,
         {"--jobs", "0", "src/", "out/"},
         1,
         "compose-dir: option \"--jobs\" needs a number of jobs from 1 to 4096\n"},
        {kel_composer::dir,
         {"--jobs=4097", "src/", "out/"},
         1,
         "compose-dir: option \"--jobs\" needs a number of jobs from 1 to 4096\n"},
        {kel_composer::dir, {"--deps=", "src/", "out/"}, 1, "compose-dir: option \"--deps\" needs a file\n"},
        {kel_composer::dir, {"--deps"}, 1, "compose-dir: option \"--deps\" needs a file\n"},
        {kel_composer::dir,
         {"--deps", "d", "--serve", "src/", "out/"},
         1,
         "compose-dir: option \"--deps\" is not taken with --watch\n"},
    };
    for (const refused_case& c : cases) {
        // These cases have no name, so the words themselves mark a failure.
        std::string words;
        for (const std::string& word : c.words) words += " " + word;
        SCOPED_TRACE(words);
        const read_line line = read(c.which, c.words);
        EXPECT_FALSE(line.options);
        EXPECT_EQ(line.status, c.status);
        EXPECT_EQ(line.err, c.err);
        const std::string program = c.which == kel_composer::dir ? "compose-dir" : "compose-page";
        // The usage goes to standard output even when the reason went to standard error, and the
        // whole text is compared, so nothing else may be printed there.
        EXPECT_EQ(line.out, "usage: " + program + (c.which == kel_composer::dir ? " dir\n" : " page\n"));
    }
}

}  // namespace
