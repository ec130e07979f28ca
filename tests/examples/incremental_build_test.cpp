// Builds a copy of the example site with its build.ninja and its Makefile, as
// the README shows, and checks that each build composes exactly the pages
// that are out of date: every page at first, none on a second run, and after
// a change only the pages made from the changed file.
//
// Which steps ran is read from the tool's own output (make echoes each
// recipe, ninja prints each step's description); the pages' modification
// times say the same from the files' side. Before each change every file is
// set back to one old time, so that "newer" never hangs on the clock's
// resolution.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using name_set = std::set<std::string>;

const name_set all_pages = {"about", "blog", "index"};

// What one run of the build tool did.
struct build_run {
    program_result result;
    name_set composed;     // the templates compose-page was run on
    name_set other_steps;  // bundle-js, minify-js, cp
};

// The two tools, run the way the README shows, from the site's folder.
struct build_tool {
    std::string name;     // the program
    std::string package;  // the Debian package that brings it
};

void PrintTo(const build_tool& tool, std::ostream* os) { *os << tool.name; }

class incremental_build : public testing::TestWithParam<build_tool> {
protected:
    // The layout of the repository that the build files expect: the site in
    // examples/site/, the pages going to site/ and the tool's own files to
    // build/example-site/.
    void SetUp() override {
        const fs::path tool = on_path(GetParam().name);
        ASSERT_FALSE(tool.empty()) << GetParam().name << " not found (apt-get install " << GetParam().package
                                   << "); failing, since the check cannot run without it";
        copy_site(KEL_EXAMPLE_SITE, site_);
        fs::create_directories(bin_);
        for (const fs::path program : {KEL_COMPOSE_PAGE, KEL_COMPOSE_DIR, KEL_BUNDLE_JS, KEL_MINIFY_JS})
            fs::create_symlink(program, bin_ / program.filename());
        const char* path = std::getenv("PATH");
        path_ = "PATH=" + bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    }

    // The site's sources only: not what a build in examples/site/ left there.
    static void copy_site(const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        for (const auto& entry : fs::directory_iterator(from)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) continue;
            if (entry.is_directory())
                copy_site(entry.path(), to / name);
            else
                fs::copy_file(entry.path(), to / name);
        }
    }

    build_run build() const {
        build_run run;
        run.result = run_program("/usr/bin/env", {path_, GetParam().name, "-C", site_.string()}, top_.path());
        std::istringstream lines(run.result.out);
        const std::regex template_name(R"(([A-Za-z0-9_-]+)\.kel\b)");
        for (std::string line; std::getline(lines, line);) {
            const std::size_t compose = line.find("compose-page ");
            if (compose != std::string::npos) {
                // The template is the last .kel named on the line.
                std::string name;
                const std::string rest = line.substr(compose);
                for (std::sregex_iterator it(rest.begin(), rest.end(), template_name), end; it != end; ++it)
                    name = (*it)[1];
                run.composed.insert(name);
                continue;
            }
            for (const std::string step : {"bundle-js", "minify-js", "cp"})
                if (line.find(step + " ") != std::string::npos) run.other_steps.insert(step);
        }
        return run;
    }

    // Every file and folder of the scratch tree, inputs and outputs alike,
    // set to one time well in the past.
    void set_everything_back() const {
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& entry : fs::recursive_directory_iterator(top_.path()))
            if (!entry.is_symlink()) fs::last_write_time(entry.path(), old);
        old_ = old;
    }

    // As touch(1) does, from the file system's own clock, which stamps the
    // pages written next: a precise clock's now can lie ahead of those
    // stamps, and make would then take the pages written next for older.
    void touch(const std::string& relative) const {
        const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (site_ / relative).c_str(), now, 0), 0);
    }

    // The pages whose file is newer than the time everything was set back to.
    name_set pages_written_since_set_back() const {
        name_set written;
        for (const std::string& page : all_pages)
            if (fs::last_write_time(out_ / (page + ".html")) > old_ + std::chrono::minutes(1)) written.insert(page);
        return written;
    }

    // A first build, then everything set back: the starting point of a change.
    void build_and_set_back() const {
        const build_run first = build();
        ASSERT_EQ(first.result.status, 0) << first.result.out << first.result.err;
        set_everything_back();
    }

    scratch_dir top_;
    const fs::path site_ = top_ / "examples/site";
    const fs::path out_ = top_ / "site";
    const fs::path bin_ = top_ / "bin";
    std::string path_;
    mutable fs::file_time_type old_;
};

TEST_P(incremental_build, composes_every_page_at_first_and_nothing_on_a_second_run) {
    const build_run first = build();
    ASSERT_EQ(first.result.status, 0) << first.result.out << first.result.err;
    EXPECT_EQ(first.composed, all_pages) << first.result.out;
    EXPECT_EQ(first.other_steps, (name_set{"bundle-js", "cp", "minify-js"})) << first.result.out;

    set_everything_back();
    const build_run second = build();
    EXPECT_EQ(second.result.status, 0) << second.result.out << second.result.err;
    EXPECT_EQ(second.composed, name_set{}) << second.result.out;
    EXPECT_EQ(second.other_steps, name_set{}) << second.result.out;
    EXPECT_EQ(pages_written_since_set_back(), name_set{});
}

// The site's folder holds what a web server serves, and is made readable like
// any folder the user makes, not with the programs' owner-only mode.
TEST_P(incremental_build, leaves_only_the_served_files_in_a_folder_others_can_read) {
    const build_run run = build();
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    std::vector<std::string> served;
    for (const auto& entry : fs::recursive_directory_iterator(out_))
        served.push_back(fs::relative(entry.path(), out_).string());
    std::sort(served.begin(), served.end());
    const std::vector<std::string> expected = {"about.html", "blog.html", "index.html", "site.min.js", "style.css"};
    EXPECT_EQ(served, expected);

    const mode_t mask = ::umask(0);
    ::umask(mask);
    const auto perms = fs::status(out_).permissions();
    EXPECT_EQ(static_cast<mode_t>(perms) & 0777, 0777 & ~mask) << "the mode mkdir gives under the umask";
}

// A page composed on its own sees only what it and its parts set, so the
// count of pages composed so far is 1 on every page; the rest is the page
// that compose-dir makes for the whole site in one run.
TEST_P(incremental_build, composes_the_pages_that_compose_dir_does_but_for_the_page_count) {
    const build_run run = build();
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    const fs::path whole = top_ / "whole";
    const program_result r = run_program(KEL_COMPOSE_DIR, {"./", whole.string() + "/"}, site_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex count("Page [0-9]+ of this run");
    for (const std::string& page : all_pages) {
        const std::string own = read_file(out_ / (page + ".html"));
        EXPECT_NE(own.find("Page 1 of this run."), std::string::npos) << page;
        EXPECT_EQ(own, std::regex_replace(read_file(whole / (page + ".html")), count, "Page 1 of this run")) << page;
    }
}

// A script added to js/ or taken out of it changes no file the bundle was
// made from: the folder itself is what tells.
TEST_P(incremental_build, makes_a_new_bundle_when_a_script_is_added_or_removed) {
    build_and_set_back();
    write_file(site_ / "js/30-extra.js", "var addedLater = 1;\n");
    const build_run added = build();
    ASSERT_EQ(added.result.status, 0) << added.result.out << added.result.err;
    EXPECT_EQ(added.composed, name_set{}) << added.result.out;
    EXPECT_EQ(added.other_steps, (name_set{"bundle-js", "minify-js"})) << added.result.out;
    EXPECT_NE(read_file(out_ / "site.min.js").find("addedLater"), std::string::npos);

    set_everything_back();
    fs::remove(site_ / "js/30-extra.js");
    const build_run removed = build();
    ASSERT_EQ(removed.result.status, 0) << removed.result.out << removed.result.err;
    EXPECT_EQ(removed.other_steps, (name_set{"bundle-js", "minify-js"})) << removed.result.out;
    EXPECT_EQ(read_file(out_ / "site.min.js").find("addedLater"), std::string::npos);
}

struct change {
    const char* touched;   // relative to the site's folder
    name_set composed;     // the pages composed again
    name_set other_steps;  // the other steps run again
};

// A part included by two of the three pages, in the copy only: the example
// site's own parts are shared by every page.
// The page holds its text with a space in place of the part's last newline.
const std::string note_text = "<p>A note for the about and blog pages.</p>";
const std::string note_part = note_text + "\n";

void include_note_in(const fs::path& site, const std::string& page) {
    std::string text = read_file(site / (page + ".kel"));
    text.insert(text.rfind("<@?i bottom@>"), "<@?i note@>\n");
    write_file(site / (page + ".kel"), text);
}

class incremental_change : public incremental_build {
protected:
    void SetUp() override {
        incremental_build::SetUp();
        write_file(site_ / "parts/note.kel", note_part);
        include_note_in(site_, "about");
        include_note_in(site_, "blog");
    }
};

const change changes[] = {
    {"about.kel", {"about"}, {}},                       // a page's own template
    {"parts/note.kel", {"about", "blog"}, {}},          // a part of two pages
    {"parts/bottom.kel", all_pages, {}},                // a part of every page
    {"parts/nav.kel", all_pages, {}},                   // included by top.kel, not by the pages
    {"style.css", {}, {"cp"}},                          // no page's
    {"js/20-page.js", {}, {"bundle-js", "minify-js"}},  // no page's either
};

TEST_P(incremental_change, composes_again_exactly_the_pages_made_from_the_touched_file) {
    for (const change& c : changes) {
        SCOPED_TRACE(c.touched);
        build_and_set_back();
        touch(c.touched);
        const build_run run = build();
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        EXPECT_EQ(run.composed, c.composed) << run.result.out;
        EXPECT_EQ(run.other_steps, c.other_steps) << run.result.out;
        EXPECT_EQ(pages_written_since_set_back(), c.composed);
        EXPECT_NE(read_file(out_ / "about.html").find(note_text), std::string::npos);
        const build_run after = build();
        EXPECT_EQ(after.composed, name_set{}) << after.result.out;
        EXPECT_EQ(after.other_steps, name_set{}) << after.result.out;
    }
}

// Once about.kel no longer includes the note, the part can go: the page's old
// dependency file still names it, and its empty rule keeps make from
// stopping at "No rule to make target".
TEST_P(incremental_change, goes_on_when_a_part_no_page_uses_any_more_is_deleted) {
    build_and_set_back();
    for (const char* page : {"about", "blog"}) {
        std::string text = read_file(site_ / (std::string(page) + ".kel"));
        text.erase(text.find("<@?i note@>\n"), 12);
        write_file(site_ / (std::string(page) + ".kel"), text);
    }
    fs::remove(site_ / "parts/note.kel");
    const build_run run = build();
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.composed, (name_set{"about", "blog"})) << run.result.out;
    EXPECT_EQ(read_file(out_ / "about.html").find(note_text), std::string::npos);
    const build_run again = build();
    EXPECT_EQ(again.result.status, 0) << again.result.out << again.result.err;
    EXPECT_EQ(again.composed, name_set{}) << again.result.out;
}

// Under --strict a page with a mistake fails its step, and is not taken for
// up to date afterwards: each run tries it again until it is mended.
TEST_P(incremental_change, fails_on_a_mistake_and_composes_the_page_again_until_it_is_mended) {
    build_and_set_back();
    write_file(site_ / "parts/note.kel", "<p><@?g notee@></p>\n");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const build_run failed = build();
        EXPECT_NE(failed.result.status, 0) << failed.result.out << failed.result.err;
        EXPECT_FALSE(failed.composed.empty()) << failed.result.out;
        EXPECT_TRUE(std::includes(name_set{"about", "blog"}.begin(), name_set{"about", "blog"}.end(),
                                  failed.composed.begin(), failed.composed.end()))
            << failed.result.out;
        // ninja passes on what a step writes on its own standard output.
        const std::string said = failed.result.out + failed.result.err;
        EXPECT_NE(said.find("parts/note.kel:1:"), std::string::npos) << said;
        EXPECT_NE(said.find("warning: \"notee\" is not set"), std::string::npos) << said;
    }
    write_file(site_ / "parts/note.kel", note_part);
    const build_run mended = build();
    ASSERT_EQ(mended.result.status, 0) << mended.result.out << mended.result.err;
    EXPECT_EQ(mended.composed, (name_set{"about", "blog"})) << mended.result.out;
    EXPECT_NE(read_file(out_ / "blog.html").find(note_text), std::string::npos);
}

const build_tool tools[] = {{"ninja", "ninja-build"}, {"make", "make"}};

std::string tool_name(const testing::TestParamInfo<build_tool>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(examples, incremental_build, testing::ValuesIn(tools), tool_name);
INSTANTIATE_TEST_SUITE_P(examples, incremental_change, testing::ValuesIn(tools), tool_name);

}  // namespace
