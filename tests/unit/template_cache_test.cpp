// Included templates kept from one page to the next: every page must still
// show what reading the included file gives at the moment it is included.
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "compose_page.h"
#include "context.h"
#include "file_ptr.h"
#include "kelcommands/include.h"
#include "kelvar.h"
#include "notices.h"
#include "scratch_dir.h"
#include "tape.h"
#include "template_cache.h"
#include "test_disk.h"

namespace {

namespace fs = std::filesystem;

// Ten seconds ahead of the real clock: every file a test has just written
// looks old enough to be kept, as the files of a real site are.
timespec late_clock() {
    timespec now = kel_template_real_clock();
    now.tv_sec += 10;
    return now;
}

// A run whose cache reads the clock: its pages are composed in one context.
struct run_on_clock {
    explicit run_on_clock(kel_template_clock clock) { ctx.cache.restart(clock); }
    kel_context ctx;
};

struct composed {
    int status;
    std::string page;
    std::string diagnostics;
};

// Composes the page source into destination, both in dir, as compose-dir does for one page.
composed compose(kel_context& ctx, const scratch_dir& dir, const std::string& source, const std::string& destination) {
    testing::internal::CaptureStderr();
    const int status = kel_compose_page(ctx, (dir / source).c_str(), (dir / destination).c_str());
    std::string diagnostics = testing::internal::GetCapturedStderr();
    return {status, read_file(dir / destination), std::move(diagnostics)};
}

// A page that frames what including the name gives: "[" is written when the
// "<" is read, "]" when the newline is read, and the newline becomes a space.
std::string framing(const std::string& name) { return "[<@?i " + name + "@>]\n"; }
std::string framed(const std::string& included) { return "[" + included + "] "; }

struct timestamps {
    timespec modified;
    timespec changed;
};

timestamps timestamps_of(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return {status.st_mtim, status.st_ctim};
}

void set_modified(const fs::path& file, const timespec& modified) {
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Rewrites the file and puts its modification time back, until the change
// time alone differs from before: the one stamp left to show the rewrite.
void rewrite_keeping_modified(const fs::path& file, const std::string& bytes) {
    const timestamps before = timestamps_of(file);
    do {
        write_file(file, bytes);
        set_modified(file, before.modified);
    } while (same_time(timestamps_of(file).changed, before.changed));
}

TEST(template_cache, a_kept_template_changed_during_a_run_is_kept_for_it_and_read_anew_by_the_next) {
    // Guards each check of a kept template against its file (size, both
    // timestamps, kind, existence), made once a run: the run that kept it
    // spares a stat() for every page.
    struct change_case {
        const char* guards;
        void (*change)(const scratch_dir& dir);
        std::string second_page;
    };
    const std::string part = "part";
    const std::vector<change_case> cases = {
        {"unchanged, the kept bytes are the file's", [](const scratch_dir&) {}, framed("AAAA ")},
        {"the same size, another modification time",
         [](const scratch_dir& dir) {
             write_file(dir / "part", "BBBB\n");
             set_modified(dir / "part", timespec{1'000'000'000, 0});
         },
         framed("BBBB ")},
        {"the same size and modification time, another change time",
         [](const scratch_dir& dir) { rewrite_keeping_modified(dir / "part", "BBBB\n"); }, framed("BBBB ")},
        {"another size, the same modification time",
         [](const scratch_dir& dir) {
             const timestamps before = timestamps_of(dir / "part");
             write_file(dir / "part", "BBBBBB\n");
             set_modified(dir / "part", before.modified);
         },
         framed("BBBBBB ")},
        {"a directory put in its place is passed over for name.kel",
         [](const scratch_dir& dir) {
             fs::remove(dir / "part");
             fs::create_directory(dir / "part");
         },
         framed("KKKK ")},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.guards);
        scratch_dir dir;
        dir.write("part", "AAAA\n");
        dir.write("part.kel", "KKKK\n");
        dir.write("page.kel", framing((dir / part).string()));
        run_on_clock run(late_clock);
        EXPECT_EQ(compose(run.ctx, dir, "page.kel", "one.html").page, framed("AAAA "));
        c.change(dir);
        EXPECT_EQ(compose(run.ctx, dir, "page.kel", "two.html").page, framed("AAAA ")) << "the run's own reading";
        run.ctx.cache.restart(late_clock);
        EXPECT_EQ(compose(run.ctx, dir, "page.kel", "three.html").page, c.second_page);
    }
}

TEST(template_cache, a_kept_template_removed_during_a_run_is_not_found_by_the_next) {
    // Guards a kept template served for a name that no longer leads to any file.
    scratch_dir dir;
    const std::string part = (dir / "part.kel").string();
    dir.write("part.kel", "AAAA\n");
    dir.write("page.kel", framing(part));
    run_on_clock run(late_clock);
    EXPECT_EQ(compose(run.ctx, dir, "page.kel", "one.html").page, framed("AAAA "));
    fs::remove(dir / "part.kel");
    EXPECT_EQ(compose(run.ctx, dir, "page.kel", "two.html").page, framed("AAAA ")) << "the run's own reading";
    run.ctx.cache.restart(late_clock);
    const composed second = compose(run.ctx, dir, "page.kel", "three.html");
    const std::string not_found_notice = "\nKelmora include error. File \"" + part +
                                         "\" not found. Path is undefined.\n";
    const std::string not_found_diagnostic = "[kelcommands] kel_handle_include: File \"" + part +
                                             "\" not found. Path is undefined.\n";
    EXPECT_EQ(second.page, framed(not_found_notice + notice::handler_failed('i') + notice::processor_error));
    EXPECT_EQ(second.diagnostics, not_found_diagnostic + diagnostic::handler_failed('i') + diagnostic::processor_error);
}

TEST(template_cache, a_name_found_missing_is_tried_again_once_the_run_creates_a_file_or_starts_again) {
    // Guards the search's memory of missing names: a file the run creates may be one of them.
    scratch_dir dir;
    const std::string part = (dir / "part.kel").string();
    dir.write("page.kel", framing(part));
    dir.write("writer.kel", "made\n");
    // Pages of a last build, written over: the run creates none of them.
    for (const char* page : {"one.html", "two.html", "three.html", "four.html", "five.html"}) dir.write(page, "old");
    run_on_clock run(late_clock);
    EXPECT_NE(compose(run.ctx, dir, "page.kel", "one.html").diagnostics.find("not found"), std::string::npos);
    // Made by another process: this run remembers the name as missing.
    dir.write("part.kel", "PART\n");
    EXPECT_NE(compose(run.ctx, dir, "page.kel", "two.html").diagnostics.find("not found"), std::string::npos);
    // The run creates a page: every name is tried again.
    EXPECT_EQ(compose(run.ctx, dir, "writer.kel", "made.html").status, 0);
    EXPECT_EQ(compose(run.ctx, dir, "page.kel", "three.html").page, framed("PART "));
    // A new run, as a watch starts one for every change, checks what it kept
    // and tries every name.
    fs::remove(dir / "part.kel");
    run.ctx.cache.restart(late_clock);
    EXPECT_NE(compose(run.ctx, dir, "page.kel", "four.html").diagnostics.find("not found"), std::string::npos);
    dir.write("part.kel", "AGAIN\n");
    EXPECT_NE(compose(run.ctx, dir, "page.kel", "four.html").diagnostics.find("not found"), std::string::npos);
    run.ctx.cache.restart(late_clock);
    EXPECT_EQ(compose(run.ctx, dir, "page.kel", "five.html").page, framed("AGAIN "));
}

TEST(template_cache, a_page_composed_into_an_include_of_later_pages_is_read_from_its_file) {
    // Guards a template kept from before an output stream wrote its file, whatever its timestamps say.
    struct clock_case {
        const char* guards;
        kel_template_clock clock;
    };
    const clock_case cases[] = {
        {"files as old as a real site's", late_clock},
        {"files just written", kel_template_real_clock},
    };
    for (const clock_case& c : cases) {
        SCOPED_TRACE(c.guards);
        scratch_dir dir;
        const std::string part = (dir / "part.html").string();
        // "new" composes to "ne ", as long as the "old" it replaces.
        dir.write("part.html", "old");
        dir.write("writer.kel", "new");
        dir.write("page.kel", framing(part));
        run_on_clock run(c.clock);
        EXPECT_EQ(compose(run.ctx, dir, "page.kel", "one.html").page, framed("ol "));
        EXPECT_EQ(compose(run.ctx, dir, "writer.kel", "part.html").page, "ne ");
        EXPECT_EQ(compose(run.ctx, dir, "page.kel", "two.html").page, framed("ne "));
    }
}

// Lines of text past the megabyte that a page holds back before it writes.
std::string past_held_bytes() {
    std::string text;
    while (text.size() <= kel_out_stream::held_bytes) text += "<p>a line of a long page</p>\n";
    return text;
}

TEST(template_cache, a_page_that_includes_itself_finds_its_file_as_it_is_on_every_clock) {
    // Guards a template kept while its file is the page being composed: held
    // back, the page reads its file as it was and is left so; past its held
    // bytes, it is refused the include, kept bytes or not, and a later page
    // reads what it wrote.
    for (kel_template_clock clock_now : {late_clock, kel_template_real_clock}) {
        scratch_dir dir;
        const std::string page = (dir / "page.html").string();
        const std::string old_page = "OLD<@?s seen yes@>\n";
        dir.write("page.html", old_page);
        dir.write("other.kel", framing(page));
        dir.write("held.kel", "<@?i " + page + "@>\n");
        dir.write("long.kel", past_held_bytes() + "<@?i " + page + "@>\n");
        run_on_clock run(clock_now);
        EXPECT_EQ(compose(run.ctx, dir, "other.kel", "other.html").page, framed("OLD "));
        const composed held = compose(run.ctx, dir, "held.kel", "page.html");
        EXPECT_EQ(held.status, -1);
        EXPECT_EQ(held.page, old_page);
        EXPECT_EQ(held.diagnostics,
                  "[tape] kel_compose_page: " + page + " is a file included by this page; not overwriting it\n");
        const composed long_page = compose(run.ctx, dir, "long.kel", "page.html");
        EXPECT_EQ(long_page.status, 0);
        EXPECT_TRUE(long_page.page.starts_with(past_held_bytes() + "\nKelmora include error. File \"" + page +
                                               "\" not included: "));
        EXPECT_TRUE(compose(run.ctx, dir, "other.kel", "other.html").page == framed(long_page.page))
            << "a later page reads the page as it was written";
    }
}

TEST(template_cache, a_file_rewritten_within_the_margin_is_read_anew) {
    // Guards trusting bytes whose file changed so recently that a rewrite in the same clock tick keeps its stamps.
    scratch_dir dir;
    const std::string part = (dir / "part.kel").string();
    dir.write("page.kel", framing(part));
    run_on_clock run(kel_template_real_clock);
    for (const char* text : {"AAAA\n", "BBBB\n", "CCCC\n"}) {
        dir.write("part.kel", text);
        EXPECT_EQ(compose(run.ctx, dir, "page.kel", "page.html").page, framed(std::string(text, 4) + " "));
    }
}

struct stat status_of(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return status;
}

TEST(template_cache, a_status_is_unchanged_only_when_every_compared_field_is) {
    // Guards each field that tells a kept file from a changed or another one.
    scratch_dir dir;
    dir.write("part", "AAAA\n");
    const struct stat then = status_of(dir / "part");
    struct field_case {
        const char* guards;
        void (*change)(struct stat& status);
        bool unchanged;
    };
    const field_case cases[] = {
        {"the same status", [](struct stat&) {}, true},
        {"another device", [](struct stat& s) { ++s.st_dev; }, false},
        {"another inode", [](struct stat& s) { ++s.st_ino; }, false},
        {"another size", [](struct stat& s) { ++s.st_size; }, false},
        {"another modification time", [](struct stat& s) { ++s.st_mtim.tv_nsec; }, false},
        {"another change time", [](struct stat& s) { ++s.st_ctim.tv_nsec; }, false},
        {"a directory now", [](struct stat& s) { s.st_mode = (s.st_mode & ~S_IFMT) | S_IFDIR; }, false},
        {"another access time only", [](struct stat& s) { ++s.st_atim.tv_sec; }, true},
    };
    for (const field_case& c : cases) {
        struct stat now = then;
        c.change(now);
        EXPECT_EQ(kel_template_unchanged(now, then), c.unchanged) << c.guards;
    }
}

timespec at(std::int64_t ms) {
    return {static_cast<time_t>(1'000'000 + ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
}

TEST(template_cache, bytes_are_trusted_only_from_files_unchanged_since_before_the_margin) {
    // Guards the 100 ms margin before both the read and the start of the run, for both timestamps.
    struct trust_case {
        const char* guards;
        std::int64_t modified_ms, changed_ms, read_ms, run_start_ms;
        bool trusted;
    };
    const trust_case cases[] = {
        {"both a second before the run", -1000, -1000, 5000, 0, true},
        {"changed 101 ms before the run", -1000, -101, 5000, 0, true},
        {"changed exactly 100 ms before the run", -1000, -100, 5000, 0, false},
        {"changed 50 ms before the run", -1000, -50, 5000, 0, false},
        {"modified 50 ms before the run", -50, -1000, 5000, 0, false},
        {"changed during the run, read long after", -1000, 2000, 5000, 0, false},
        {"modified 50 ms before a read at the run's start", -50, -1000, 0, 0, false},
        {"changed 50 ms before a read the clock put before the run", -1000, -250, -200, 0, false},
    };
    for (const trust_case& c : cases) {
        struct stat status {};
        status.st_mtim = at(c.modified_ms);
        status.st_ctim = at(c.changed_ms);
        EXPECT_EQ(kel_template_trusted(status, at(c.read_ms), at(c.run_start_ms)), c.trusted) << c.guards;
    }
}

// The cache's answer for a file opened at path: its bytes kept, or null.
kel_template_bytes take(kel_template_cache& cache, const fs::path& path) {
    file_ptr file{std::fopen(path.c_str(), "r")};
    EXPECT_TRUE(file);
    return cache.take(path.string(), file.get(), status_of(path));
}

TEST(template_cache, bytes_are_kept_up_to_one_megabyte_and_found_again) {
    // Guards the bound on a kept file and the bytes that a later page is given.
    scratch_dir dir;
    const std::string largest(1 << 20, 'a');
    dir.write("largest", largest);
    dir.write("larger", largest + "b");
    run_on_clock run(late_clock);
    const kel_template_bytes kept = take(run.ctx.cache, dir / "largest");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, largest);
    const kel_template_bytes found = run.ctx.cache.find((dir / "largest").string());
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, largest);
    EXPECT_FALSE(take(run.ctx.cache, dir / "larger"));
    EXPECT_FALSE(run.ctx.cache.find((dir / "larger").string()));
}

TEST(template_cache, a_file_an_output_stream_opens_is_no_longer_kept) {
    // Guards bytes kept from a file that this process then writes, or is writing when it is included.
    scratch_dir dir;
    dir.write("part", "AAAA\n");
    const std::string part = (dir / "part").string();
    run_on_clock run(late_clock);
    for (const bool looked_up_while_open : {true, false}) {
        SCOPED_TRACE(looked_up_while_open ? "looked up while the stream is open" : "looked up after it closed");
        ASSERT_TRUE(take(run.ctx.cache, dir / "part"));
        ASSERT_TRUE(run.ctx.cache.find(part));
        file_ptr written{std::fopen(part.c_str(), "r+")};
        ASSERT_TRUE(written);
        {
            kel_out_stream out(run.ctx.disk, written.get());
            if (looked_up_while_open) {
                EXPECT_FALSE(run.ctx.cache.find(part));
                EXPECT_FALSE(take(run.ctx.cache, dir / "part"))
                    << "not kept while the stream may hold back flushed bytes";
            }
        }
        ASSERT_TRUE(close_file(written));
        EXPECT_FALSE(run.ctx.cache.find(part)) << "not kept since, though the stream wrote nothing";
    }
}

// The real clock moved on by a number of seconds that a test sets.
int seconds_ahead = 0;
timespec clock_ahead() {
    timespec now = kel_template_real_clock();
    now.tv_sec += seconds_ahead;
    return now;
}

TEST(template_cache, a_file_changed_after_the_run_started_is_never_kept) {
    // Guards bytes kept from a file that this process may have written itself, long before it is included.
    seconds_ahead = 0;
    run_on_clock run(clock_ahead);
    scratch_dir dir;
    dir.write("part", "AAAA\n");
    seconds_ahead = 10;
    EXPECT_FALSE(take(run.ctx.cache, dir / "part"));
    run.ctx.cache.restart(clock_ahead);
    EXPECT_TRUE(take(run.ctx.cache, dir / "part")) << "kept in a run started after it changed";
    seconds_ahead = 0;
}

}  // namespace
