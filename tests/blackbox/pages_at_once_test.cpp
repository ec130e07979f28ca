// compose-dir --isolated composes pages on several threads: whatever the
// number of jobs, the pages, the report lines and diagnostics on standard
// error (in the listing's order) and the status are those of one job.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Pages that give every kind of report: warnings under --where, handler
// errors, a missing include, a loop, a template that is a folder, and plain
// pages between them, so that their turns mix.
void write_site(const scratch_dir& dir) {
    dir.write("parts/head.kel", "<header>\n");
    for (int i = 0; i < 90; ++i) {
        const std::string n = std::to_string(i);
        std::string text = "<@?g seen@><@?s seen " + n + "@><@?s kel_include_path parts/@><@?i head@>page " + n + "\n";
        if (i % 3 == 0) text += "<@?m nothere" + n + " x@>\n#nav > li\n";
        if (i % 7 == 0) text += "<@?i missing" + n + "@>\n";
        if (i % 11 == 0) text += "<@?s n 3@><@?s one 1@><@?w n <@<@?g n@><@?r- n one@>@>@><@?u 0 2 ?g \"\xc3\xa9\"@>\n";
        dir.write("src/p" + n + ".kel", text);
    }
    fs::create_directories(dir / "src/folder.kel");
}

struct run_result {
    program_result program;
    std::map<std::string, std::string> pages;
    std::string dependencies;  // deps.d, when the run wrote it
};

run_result compose(const scratch_dir& dir, std::vector<std::string> args) {
    fs::remove_all(dir / "out");
    fs::remove(dir / "deps.d");
    args.insert(args.end(), {"src/", "out/"});
    run_result result{run_program(KEL_COMPOSE_DIR, args, dir.path()), {}, {}};
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        result.pages[entry.path().filename()] = read_file(entry.path());
    if (fs::exists(dir / "deps.d")) result.dependencies = read_file(dir / "deps.d");
    return result;
}

void expect_same_run(const run_result& got, const run_result& expected) {
    EXPECT_EQ(got.program.status, expected.program.status);
    EXPECT_EQ(got.program.out, expected.program.out);
    EXPECT_EQ(got.program.err, expected.program.err);
    EXPECT_EQ(got.pages, expected.pages);
    EXPECT_EQ(got.dependencies, expected.dependencies);
}

}  // namespace

TEST(pages_at_once, any_number_of_jobs_gives_the_pages_reports_and_status_of_one) {
    const scratch_dir dir;
    write_site(dir);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--where"}, {"--strict"}, {"--deps", "deps.d"}, {"--where", "--deps=deps.d"}}) {
        std::vector<std::string> one_job = options;
        one_job.insert(one_job.end(), {"--isolated", "--jobs", "1"});
        const run_result expected = compose(dir, one_job);
        ASSERT_EQ(expected.pages.size(), 91u) << "ninety pages and the empty page of the folder";
        ASSERT_NE(expected.program.err.find("FAILURE!!!"), std::string::npos) << "the folder's page fails";
        for (const char* jobs : {"2", "7", "64"}) {
            std::vector<std::string> many = options;
            many.insert(many.end(), {"--isolated", std::string("--jobs=") + jobs});
            SCOPED_TRACE(testing::PrintToString(many));
            expect_same_run(compose(dir, many), expected);
        }
    }
}

TEST(pages_at_once, the_default_is_a_job_per_core_with_the_same_outcome) {
    const scratch_dir dir;
    write_site(dir);
    const run_result one = compose(dir, {"--isolated", "--jobs", "1"});
    const run_result every_core = compose(dir, {"--isolated"});
    EXPECT_EQ(every_core.program.status, one.program.status);
    EXPECT_EQ(every_core.program.err, one.program.err);
    EXPECT_EQ(every_core.pages, one.pages);
}

// A name that the dependency file cannot spell is reported where the run
// first opens it, and the file is not written, on any number of jobs; the
// dependency file as one of the run's pages is refused the same way.
TEST(pages_at_once, dependencies_that_cannot_be_written_fail_as_on_one_job) {
    const scratch_dir dir;
    write_site(dir);
    dir.write("parts/odd&name.kel", "odd\n");
    for (const int i : {4, 40, 41, 85})
        dir.write("src/p" + std::to_string(i) + ".kel", "<@?s kel_include_path parts/@><@?i odd&name@>page\n");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--deps", "deps.d"}, {"--where", "--deps", "deps.d"}, {"--deps", "out/p7.html"}}) {
        std::vector<std::string> one_job = options;
        one_job.insert(one_job.end(), {"--isolated", "--jobs", "1"});
        const run_result expected = compose(dir, one_job);
        EXPECT_NE(expected.program.status, 0);
        std::vector<std::string> many = options;
        many.insert(many.end(), {"--isolated", "--jobs", "8"});
        SCOPED_TRACE(testing::PrintToString(many));
        expect_same_run(compose(dir, many), expected);
    }
}
