// compose-dir --watch as an author runs it: saves of every kind seen, a
// mistake reported without ending the watch, and Ctrl-C or SIGTERM ending
// it with status 0.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"
#include "site_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// compose-dir --watch started in dir, its standard error into err.txt there.
class watching {
public:
    watching(const scratch_dir& dir, std::vector<std::string> options)
        : dir_(dir), program_(dir, KEL_COMPOSE_DIR, with_watch(std::move(options))) {}

    // The status once signal has ended it.
    int end_with(int signal) { return program_.end_with(signal); }

    std::string errors() const { return program_.errors(); }
    pid_t pid() const { return program_.pid(); }

    // A file not there yet reads as empty, which lets the polling below start before the watch has
    // written anything.
    static std::string read_if_there(const fs::path& file) {
        std::error_code error;
        return fs::exists(file, error) ? read_file(file) : std::string();
    }

    // Waits, up to a bound far above any watch's delay, for the file to hold text.
    bool becomes(const std::string& file, const std::string& text) const {
        // Only the sleeps count towards the bound, 2000 of 5 ms. The whole text must match, so a
        // page caught half written is simply read again.
        for (auto waited = 0ms; waited < 10s; waited += 5ms) {
            if (read_if_there(dir_ / file) == text) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Waits until the report has not grown for a while: the compositions
    // that earlier changes bring have ended.
    void settles() const {
        std::string seen = errors();
        for (auto quiet = 0ms, waited = 0ms; quiet < 300ms && waited < 10s; waited += 10ms) {
            std::this_thread::sleep_for(10ms);
            const std::string now = errors();
            quiet = now == seen ? quiet + 10ms : 0ms;
            seen = now;
        }
    }

    bool reports(const std::string& text) const { return program_.reports(text); }

private:
    static std::vector<std::string> with_watch(std::vector<std::string> options) {
        options.insert(options.begin(), "--watch");
        return options;
    }

    const scratch_dir& dir_;
    site_program program_;
};

void write_site(const scratch_dir& dir) {
    dir.write("src/page.kel", "<@?s kel_include_path parts/@><@?i head@>page\n");
    dir.write("src/other.kel", "other\n");
    dir.write("parts/head.kel", "head\n");
}

// The steps build on one another in a single watch, so their order matters.
TEST(watch, sees_saves_in_place_and_by_rename_new_and_deleted_templates_and_ends_on_sigterm_with_status_0) {
    scratch_dir dir;
    write_site(dir);
    watching watch(dir, {});
    ASSERT_TRUE(watch.reports("Ctrl-C ends")) << watch.errors();
    EXPECT_EQ(read_file(dir / "out/page.html"), "head page ");

    // Written under another name and then renamed over the part, as many editors save.
    dir.write("parts/.head.swp", "new head\n");
    fs::rename(dir / "parts/.head.swp", dir / "parts/head.kel");
    EXPECT_TRUE(watch.becomes("out/page.html", "new head page ")) << watch.errors();

    dir.write("src/other.kel", "other, saved in place\n");
    EXPECT_TRUE(watch.becomes("out/other.html", "other, saved in place ")) << watch.errors();

    dir.write("src/added.kel", "added\n");
    EXPECT_TRUE(watch.becomes("out/added.html", "added ")) << watch.errors();

    fs::remove(dir / "src/added.kel");
    EXPECT_TRUE(watch.reports("src/added.kel is gone; its page is left as it was")) << watch.errors();
    EXPECT_EQ(read_file(dir / "out/added.html"), "added ");

    // A part that comes into being where the search looked for it before.
    dir.write("head.kel", "near head\n");
    // The new file in the working directory now wins over parts/head.kel, though no file that the
    // page used before has changed.
    EXPECT_TRUE(watch.becomes("out/page.html", "near head page ")) << watch.errors();

    EXPECT_EQ(watch.end_with(SIGTERM), 0) << watch.errors();
    EXPECT_NE(watch.errors().find("1 page composed in "), std::string::npos) << watch.errors();
}

TEST(watch, reports_a_mistake_and_goes_on_then_ends_on_ctrl_c_with_status_0) {
    scratch_dir dir;
    write_site(dir);
    watching watch(dir, {"--where", "--isolated"});
    ASSERT_TRUE(watch.reports("Ctrl-C ends")) << watch.errors();

    dir.write("src/page.kel", "<@?s kel_include_path parts/@><@?i gone@>page\n");
    EXPECT_TRUE(watch.reports("gone")) << watch.errors();
    // Mending the same file shows that the watch survived the mistake and still follows the
    // template.
    dir.write("src/page.kel", "<@?s kel_include_path parts/@><@?i head@>mended\n");
    EXPECT_TRUE(watch.becomes("out/page.html", "head mended ")) << watch.errors();

    EXPECT_EQ(watch.end_with(SIGINT), 0) << watch.errors();
}

void copy_folder(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// cp -r folder folder.new && mv folder folder.old && mv folder.new folder
void replace_by_rename(const scratch_dir& dir, const std::string& folder) {
    copy_folder(dir / folder, dir / (folder + ".new"));
    fs::rename(dir / folder, dir / (folder + ".old"));
    fs::rename(dir / (folder + ".new"), dir / folder);
}

// A save in a folder moved away composes nothing: a save of other.kel, after
// it, is seen without a composition of page.kel.
void expect_moved_away_save_unseen(const scratch_dir& dir, const watching& watch, const std::string& moved_file,
                                   const std::string& text) {
    watch.settles();
    const std::size_t before = watch.errors().size();
    dir.write(moved_file, text);
    dir.write("src/other.kel", "other, after the folder moved away\n");
    EXPECT_TRUE(watch.becomes("out/other.html", "other, after the folder moved away ")) << watch.errors();
    EXPECT_EQ(watch.errors().find("src/page.kel ->", before), std::string::npos) << watch.errors();
}

// Every page as it was, and no page reported failed.
void expect_pages_left(const scratch_dir& dir, const watching& watch) {
    EXPECT_EQ(read_file(dir / "out/page.html"), "head page ");
    EXPECT_EQ(read_file(dir / "out/other.html"), "other ");
    EXPECT_EQ(watch.errors().find("FAILURE!!!"), std::string::npos) << watch.errors();
}

struct file_operation {
    const char* what;
    std::vector<std::string> options;
    int runs;  // the failures these catch came now and then
    void (*operate)(const scratch_dir&, const watching&);
};

const file_operation file_operations[] = {
    {"src/ replaced by a rename",
     {},
     3,
     [](const scratch_dir& dir, const watching& watch) {
         replace_by_rename(dir, "src");
         dir.write("src/added.kel", "added\n");
         EXPECT_TRUE(watch.becomes("out/added.html", "added ")) << watch.errors();
         dir.write("src/page.kel", "<@?s kel_include_path parts/@><@?i head@>again\n");
         EXPECT_TRUE(watch.becomes("out/page.html", "head again ")) << watch.errors();
         expect_moved_away_save_unseen(dir, watch, "src.old/page.kel", "moved away\n");
     }},
    {"parts/ replaced by a rename",
     {},
     3,
     [](const scratch_dir& dir, const watching& watch) {
         replace_by_rename(dir, "parts");
         dir.write("parts/head.kel", "new head\n");
         EXPECT_TRUE(watch.becomes("out/page.html", "new head page ")) << watch.errors();
         expect_moved_away_save_unseen(dir, watch, "parts.old/head.kel", "moved away\n");
     }},
    {"a part made a link, then its target saved",
     {},
     1,
     [](const scratch_dir& dir, const watching& watch) {
         dir.write("shared/head.kel", "shared v1\n");
         fs::remove(dir / "parts/head.kel");
         fs::create_symlink("../shared/head.kel", dir / "parts/head.kel");
         EXPECT_TRUE(watch.becomes("out/page.html", "shared v1 page ")) << watch.errors();
         dir.write("shared/head.kel", "shared v2\n");
         EXPECT_TRUE(watch.becomes("out/page.html", "shared v2 page ")) << watch.errors();
     }},
    {"a template made a link, then its target saved",
     {"--isolated"},
     1,
     [](const scratch_dir& dir, const watching& watch) {
         dir.write("pages/linked.kel", "linked v1\n");
         fs::create_symlink("../pages/linked.kel", dir / "src/linked.kel");
         EXPECT_TRUE(watch.becomes("out/linked.html", "linked v1 ")) << watch.errors();
         dir.write("pages/linked.kel", "linked v2\n");
         EXPECT_TRUE(watch.becomes("out/linked.html", "linked v2 ")) << watch.errors();
     }},
    {"parts/ a link to a folder, pointed elsewhere with ln -sfn",
     {},
     3,
     [](const scratch_dir& dir, const watching& watch) {
         dir.write("v1/head.kel", "v1 head\n");
         dir.write("v2/head.kel", "v2 head\n");
         fs::remove_all(dir / "parts");
         fs::create_directory_symlink("v1", dir / "parts");
         EXPECT_TRUE(watch.becomes("out/page.html", "v1 head page ")) << watch.errors();
         fs::create_directory_symlink("v2", dir / "parts.new");
         fs::rename(dir / "parts.new", dir / "parts");
         EXPECT_TRUE(watch.becomes("out/page.html", "v2 head page ")) << watch.errors();
         dir.write("v2/head.kel", "v2 head, saved\n");
         EXPECT_TRUE(watch.becomes("out/page.html", "v2 head, saved page ")) << watch.errors();
         expect_moved_away_save_unseen(dir, watch, "v1/head.kel", "v1 head, saved\n");
     }},
    {"src/ moved away, then back",
     {},
     3,
     [](const scratch_dir& dir, const watching& watch) {
         fs::rename(dir / "src", dir / "away");
         EXPECT_TRUE(watch.reports("src/ is gone; its pages are left as they were")) << watch.errors();
         expect_pages_left(dir, watch);
         fs::rename(dir / "away", dir / "src");
         dir.write("src/other.kel", "other, back\n");
         EXPECT_TRUE(watch.becomes("out/other.html", "other, back ")) << watch.errors();
     }},
    {"src/ removed",
     {},
     5,
     [](const scratch_dir& dir, const watching& watch) {
         fs::remove_all(dir / "src");
         EXPECT_TRUE(watch.reports("src/ is gone; its pages are left as they were")) << watch.errors();
         expect_pages_left(dir, watch);
     }},
    {"src/ removed and copied back with a new template",
     {},
     5,
     [](const scratch_dir& dir, const watching& watch) {
         copy_folder(dir / "src", dir / "sbk");
         dir.write("sbk/added.kel", "added\n");
         fs::remove_all(dir / "src");
         copy_folder(dir / "sbk", dir / "src");
         EXPECT_TRUE(watch.becomes("out/added.html", "added ")) << watch.errors();
     }},
    {"parts/ removed and copied back",
     {},
     5,
     [](const scratch_dir& dir, const watching& watch) {
         dir.write("bak/head.kel", "copied head\n");
         fs::remove_all(dir / "parts");
         copy_folder(dir / "bak", dir / "parts");
         EXPECT_TRUE(watch.becomes("out/page.html", "copied head page ")) << watch.errors();
     }},
    {"parts/ removed and copied back, isolated",
     {"--isolated"},
     5,
     [](const scratch_dir& dir, const watching& watch) {
         dir.write("bak/head.kel", "copied head\n");
         fs::remove_all(dir / "parts");
         copy_folder(dir / "bak", dir / "parts");
         EXPECT_TRUE(watch.becomes("out/page.html", "copied head page ")) << watch.errors();
     }},
    {"a folder of the search path made while its part is written",
     {},
     5,
     [](const scratch_dir& dir, const watching& watch) {
         dir.write("src/page.kel", "<@?s kel_include_path parts/ more/@><@?i head@>page\n");
         EXPECT_TRUE(watch.becomes("out/page.html", "head page ")) << watch.errors();
         dir.write("more/head.kel", "more head\n");
         EXPECT_TRUE(watch.becomes("out/page.html", "more head page ")) << watch.errors();
     }},
    {"out/ removed, then a save",
     {},
     3,
     [](const scratch_dir& dir, const watching& watch) {
         fs::remove_all(dir / "out");
         dir.write("src/other.kel", "other, into a new out\n");
         EXPECT_TRUE(watch.becomes("out/other.html", "other, into a new out ")) << watch.errors();
         dir.write("parts/head.kel", "head, saved\n");
         EXPECT_TRUE(watch.becomes("out/page.html", "head, saved page ")) << watch.errors();
         EXPECT_EQ(watch.errors().find("FAILURE!!!"), std::string::npos) << watch.errors();
     }},
};

TEST(watch, follows_folders_replaced_removed_made_again_and_links_to_their_targets) {
    for (const file_operation& operation : file_operations) {
        for (int run = 0; run < operation.runs; ++run) {
            SCOPED_TRACE(std::string(operation.what) + ", run " + std::to_string(run + 1));
            scratch_dir dir;
            write_site(dir);
            watching watch(dir, operation.options);
            ASSERT_TRUE(watch.reports("Ctrl-C ends")) << watch.errors();
            operation.operate(dir, watch);
            EXPECT_EQ(watch.end_with(SIGTERM), 0) << watch.errors();
        }
    }
}

// Every file under folder, by its path there, with its bytes.
std::map<std::string, std::string> files_in(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    return files;
}

std::size_t max_queued_events() { return std::stoul(read_file("/proc/sys/fs/inotify/max_queued_events")); }

// Events that inotify cannot merge into fewer: each file's creation,
// closing and removal, under a name of its own.
void make_distinct_events(const fs::path& folder, std::size_t files) {
    for (std::size_t i = 0; i < files; ++i) {
        const fs::path file = folder / ("flood-" + std::to_string(i) + ".tmp");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << file;
        ::close(fd);
        ::unlink(file.c_str());
    }
}

TEST(watch, checks_every_used_file_again_when_its_event_queue_overflows) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--isolated"}}) {
        SCOPED_TRACE(options.empty() ? "shared tables" : "isolated");
        scratch_dir dir;
        write_site(dir);
        watching watch(dir, options);
        ASSERT_TRUE(watch.reports("Ctrl-C ends")) << watch.errors();
        ::kill(watch.pid(), SIGSTOP);
        int status = 0;
        ASSERT_EQ(::waitpid(watch.pid(), &status, WUNTRACED), watch.pid());
        ASSERT_TRUE(WIFSTOPPED(status));

        // Half as many events again as the queue holds before the edits,
        // which are lost with the rest, and as many after them.
        make_distinct_events(dir / "src", max_queued_events() / 2);
        make_distinct_events(dir / "parts", 8);
        dir.write("parts/head.kel", "head, edited while stopped\n");
        dir.write("src/other.kel", "other, edited while stopped\n");
        dir.write("src/added.kel", "added while stopped\n");
        make_distinct_events(dir / "src", max_queued_events() / 2);
        ::kill(watch.pid(), SIGCONT);

        EXPECT_TRUE(watch.becomes("out/added.html", "added while stopped ")) << watch.errors();
        watch.settles();
        EXPECT_TRUE(
            watch.reports("[compose-all-in-dir] changes came faster than the watch could read them; every file the "
                          "pages use is checked again\n"))
            << watch.errors();
        std::vector<std::string> fresh_arguments = options;
        fresh_arguments.insert(fresh_arguments.end(), {"src/", "fresh/"});
        const program_result fresh = run_program(KEL_COMPOSE_DIR, fresh_arguments, dir.path());
        ASSERT_EQ(fresh.status, 0) << fresh.err;
        EXPECT_EQ(files_in(dir / "out"), files_in(dir / "fresh")) << watch.errors();
        EXPECT_EQ(watch.end_with(SIGTERM), 0) << watch.errors();
    }
}

}  // namespace

// Each composition of the watch writes a report that its pages share once,
// with the count of the others, before its line of pages composed; a
// composition after an edit writes it again when a page meets it again.
TEST(watch, writes_a_shared_report_once_a_composition_and_again_after_an_edit) {
    scratch_dir dir;
    dir.write("parts/head.kel", "<@?g titel@>\n");
    dir.write("src/a.kel", "<@?s kel_include_path parts/@><@?i head@>a\n");
    dir.write("src/b.kel", "<@?s kel_include_path parts/@><@?i head@>b\n");
    watching watch(dir, {"--where", "--isolated", "--jobs=2"});
    ASSERT_TRUE(watch.reports("Ctrl-C ends")) << watch.errors();
    const std::string warning = "parts/head.kel:1:11: warning: \"titel\" is not set: the page receives KEL_UNDEFINED";
    const std::string counted = warning + " (and in 1 more page)\n[compose-all-in-dir] 2 pages composed in ";
    const auto times = [&](const std::string& text) {
        const std::string errors = watch.errors();
        std::size_t count = 0;
        for (std::size_t at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1)) ++count;
        return count;
    };
    EXPECT_EQ(times(warning + "\n"), 1u) << watch.errors();
    EXPECT_EQ(times(counted), 1u) << watch.errors();

    // One page composed: it writes the warning, and there is no one to count.
    dir.write("src/a.kel", "<@?s kel_include_path parts/@><@?i head@>a, saved\n");
    ASSERT_TRUE(watch.becomes("out/a.html", "KEL_UNDEFINED a, saved ")) << watch.errors();
    ASSERT_TRUE(watch.reports("1 page composed in ")) << watch.errors();
    EXPECT_EQ(times(warning + "\n"), 2u) << watch.errors();
    EXPECT_EQ(times(" more page"), 1u) << watch.errors();

    // Both pages again: once more, and counted again.
    dir.write("parts/head.kel", "<@?g titel@>!\n");
    ASSERT_TRUE(watch.becomes("out/b.html", "KEL_UNDEFINED! b ")) << watch.errors();
    watch.settles();
    EXPECT_EQ(times(warning + "\n"), 3u) << watch.errors();
    EXPECT_EQ(times(counted), 2u) << watch.errors();

    EXPECT_EQ(watch.end_with(SIGINT), 0) << watch.errors();
}

namespace {

// A site whose pages all include one part: two compose clean, one writes a
// warning of its own under --where, one a diagnostic, and one fails, as the
// watch stops its endless loop.
void write_reporting_site(const scratch_dir& dir) {
    dir.write("parts/head.kel", "head\n");
    const std::string head = "<@?s kel_include_path parts/@><@?i head@>";
    dir.write("src/clean.kel", head + "clean\n");
    dir.write("src/also-clean.kel", head + "also clean\n");
    dir.write("src/warns.kel", head + "<@?g never_set@>warns\n");
    dir.write("src/reports.kel", head + "<@?i missing-part@>reports\n");
    dir.write("src/fails.kel", head + "<@?s n 3@><@?w n <@x@> @>fails\n");
}

// What a composition wrote from its first page's line to its line of pages
// composed, which begins with summary, from the byte at on.
std::string page_lines(const std::string& errors, std::size_t at, const std::string& summary) {
    const std::size_t end = errors.find(summary, at);
    return end == std::string::npos ? "(no summary) " + errors.substr(at) : errors.substr(at, end - at);
}

std::string without(std::string text, const std::string& line) {
    const std::size_t at = text.find(line);
    if (at != std::string::npos) text.erase(at, line.size());
    return text;
}

}  // namespace

// After the first composition, a save of a part that every page includes
// writes the lines of the pages that failed or reported, each byte for byte
// as the first composition wrote it, and its line of pages composed; with
// --every-page, every page's line, as the first composition wrote them.
TEST(watch, writes_only_the_lines_of_pages_that_fail_or_report_unless_every_page_is_asked_for) {
    const std::vector<std::vector<std::string>> modes = {
        {}, {"--where"}, {"--where", "--isolated", "--jobs=1"}, {"--where", "--isolated", "--jobs=3"}};
    for (const std::vector<std::string>& mode : modes) {
        for (const bool every_page : {false, true}) {
            std::vector<std::string> options = mode;
            if (every_page) options.push_back("--every-page");
            std::string shown;
            for (const std::string& option : options) shown += option + " ";
            SCOPED_TRACE(shown);
            scratch_dir dir;
            write_reporting_site(dir);
            watching watch(dir, options);
            ASSERT_TRUE(watch.reports("Ctrl-C ends\n")) << watch.errors();
            const std::string summary = "[compose-all-in-dir] 5 pages composed in ";
            const std::string started = watch.errors();
            const std::string first = page_lines(started, 0, summary);
            const std::string clean = "[compose-all-in-dir] src/clean.kel -> out/clean.html SUCCESS!\n";
            const std::string also_clean = "[compose-all-in-dir] src/also-clean.kel -> out/also-clean.html SUCCESS!\n";
            ASSERT_NE(first.find(clean), std::string::npos) << first;
            ASSERT_NE(first.find(also_clean), std::string::npos) << first;
            ASSERT_NE(first.find("FAILURE!!!"), std::string::npos) << first;
            ASSERT_NE(first.find("missing-part"), std::string::npos) << first;

            dir.write("parts/head.kel", "new head\n");
            ASSERT_TRUE(watch.becomes("out/clean.html", "new head clean ")) << watch.errors();
            // The batch has ended once its line of pages composed is out: a
            // page whose loop is stopped can take long under a sanitizer.
            for (auto waited = 0ms; waited < 120s; waited += 10ms) {
                if (watch.errors().find(" composed in ", started.size()) != std::string::npos) break;
                std::this_thread::sleep_for(10ms);
            }
            const std::string errors = watch.errors();
            ASSERT_TRUE(errors.starts_with(started)) << errors;
            const std::string batch = page_lines(errors, started.size(), summary);
            std::string reported = without(without(first, clean), also_clean);
            // Its warning is given under --where alone.
            const bool where = std::ranges::find(mode, "--where") != mode.end();
            const std::string warns = "[compose-all-in-dir] src/warns.kel -> out/warns.html SUCCESS!\n";
            EXPECT_EQ(first.find(warns) == std::string::npos, where) << first;
            if (!where) reported = without(reported, warns);
            EXPECT_EQ(batch, every_page ? first : reported) << errors;
            EXPECT_NE(errors.find(", 1 failed\n", started.size()), std::string::npos) << errors;
            EXPECT_EQ(read_file(dir / "out/also-clean.html"), "new head also clean ");
            EXPECT_EQ(watch.end_with(SIGTERM), 0) << watch.errors();
        }
    }
}
