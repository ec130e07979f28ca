// Every run can be stopped, and says what it did: a signal ends a loop that
// never ends, an include of an endless or blocking input and a long watch
// batch at once, with the conventional status, the held reports and where
// the run stood on standard error, and the page left as a killed run leaves
// it. A page that cannot be written stops composing by itself.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// A bound far above the tenth of a second a stop takes, so that a loaded
// machine does not fail the test; a run that does not stop never meets it.
constexpr auto stop_bound = 2s;

std::string text_of(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error) ? read_file(file) : std::string();
}

// A program run in dir with its standard error in a file of its own there
// (a file that an earlier run wrote could be read before the child has made
// it anew), with an optional bound on the size of the files it writes.
class running {
public:
    running(const scratch_dir& dir, std::vector<std::string> args, std::optional<rlim_t> file_size = std::nullopt)
        : dir_(dir), err_("err-" + std::to_string(runs++) + ".txt") {
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = ::open("/dev/null", O_RDONLY);
            if (err < 0 || in < 0 || ::dup2(err, 2) < 0 || ::dup2(in, 0) < 0) ::_exit(121);
            if (file_size) {
                const rlimit limit{*file_size, *file_size};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::execv(argv[0], argv.data());
            ::_exit(122);
        }
    }
    ~running() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    running(const running&) = delete;
    running& operator=(const running&) = delete;

    std::string errors() const { return text_of(dir_ / err_); }

    // Waits, up to a generous bound, for standard error to hold text at from or past it.
    bool reports(const std::string& text, std::size_t from = 0) const {
        for (auto waited = 0ms; waited < 10s; waited += 5ms) {
            if (errors().find(text, from) != std::string::npos) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Sends signal, and gives the status and how long the program took to
    // end, or nothing when it did not end within the bound.
    std::optional<std::pair<int, clock_type::duration>> stop_with(int signal) {
        const auto sent = clock_type::now();
        ::kill(pid_, signal);
        return ended_within(sent);
    }

    // The status once it ends by itself, within the bound.
    std::optional<int> ends() {
        const auto from = clock_type::now();
        // A bound far above a run's time, even under a sanitizer on a
        // loaded machine: only a run that never ends reaches it.
        for (auto waited = 0ms; waited < 90s; waited += 5ms) {
            if (const auto ended = ended_within(from, 0s)) return ended->first;
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

private:
    std::optional<std::pair<int, clock_type::duration>> ended_within(clock_type::time_point from,
                                                                     clock_type::duration bound = stop_bound) {
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return std::pair{code, clock_type::now() - from};
            }
            if (clock_type::now() - from >= bound) return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
    }

    static inline int runs = 0;
    const scratch_dir& dir_;
    std::string err_;
    pid_t pid_ = -1;
};

// A loop whose variable never goes down, and a template that includes an
// input that never ends (the device) or never comes (a FIFO no one writes).
constexpr const char* endless_loop = "<@?s n 3@><@?w n <@x@> @>done\n";

void write_stop_files(const scratch_dir& dir) {
    dir.write("loop.kel", endless_loop);
    dir.write("zero.kel", "a<@?i dev-zero@>b\n");
    dir.write("fifo.kel", "a<@?i parts/pipe@>b\n");
    fs::create_symlink("/dev/zero", dir / "dev-zero");
    fs::create_directories(dir / "parts");
    ASSERT_EQ(::mkfifo((dir / "parts/pipe.kel").c_str(), 0644), 0);
    // A site of pages that each take a while, for runs and watches of many pages.
    for (int i = 0; i < 6; ++i)
        dir.write("slow/p" + std::to_string(i) + ".kel", "<@?s n 400000@><@?s one 1@><@?w n <@<@?r- n one@>@>@>page\n");
    dir.write("site/a.kel", "a\n");
    dir.write("site/loop.kel", endless_loop);
    dir.write("fifo-site/a.kel", "a\n");
    dir.write("fifo-site/b.kel", "b\n");
    dir.write("fifo-site/fifo.kel", "a<@?i parts/pipe@>b\n");
}

struct stop_case {
    const char* name;
    std::vector<std::string> args;
    int signal;
    // Stopped once standard error holds this, or after a moment when empty.
    const char* after;
    int status;
    std::vector<std::string> reported;
    // A page that must be there, left as a killed run leaves it.
    const char* page;
};

std::string place_of_stop(int signal) {
    return std::string("[tape] kel_compose_stream: stopped by ") + (signal == SIGINT    ? "SIGINT"
                                                                    : signal == SIGTERM ? "SIGTERM"
                                                                                        : "SIGHUP");
}

class stops : public testing::TestWithParam<stop_case> {};

TEST_P(stops, end_at_once_with_the_conventional_status_the_held_reports_and_where_the_run_stood) {
    const stop_case& c = GetParam();
    scratch_dir dir;
    write_stop_files(dir);
    running run(dir, c.args);
    if (*c.after != '\0')
        ASSERT_TRUE(run.reports(c.after)) << run.errors();
    else
        std::this_thread::sleep_for(300ms);
    const auto stopped = run.stop_with(c.signal);
    ASSERT_TRUE(stopped) << "did not stop within " << stop_bound.count() << " s: " << run.errors();
    EXPECT_EQ(stopped->first, c.status) << run.errors();
    const std::string err = run.errors();
    for (const std::string& text : c.reported) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
    if (c.page != nullptr) {
        EXPECT_TRUE(fs::exists(dir / c.page)) << c.page;
    }
    RecordProperty("stop_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(stopped->second).count()));
}

const std::string page = KEL_COMPOSE_PAGE;
const std::string dir_program = KEL_COMPOSE_DIR;

INSTANTIATE_TEST_SUITE_P(
    runs, stops,
    testing::Values(stop_case{"a_loop_by_ctrl_c",
                              {page, "--where", "loop.kel", "loop.html"},
                              SIGINT,
                              "has run 1000000 passes and goes on",
                              130,
                              {"loop.kel:1:13: warning: the loop on \"n\" has run 1000000 passes and goes on",
                               "loop.kel:1:22: error: " + place_of_stop(SIGINT) + "; the page is left unfinished"},
                              "loop.html"},
                    stop_case{"a_loop_without_places_by_sigterm",
                              {page, "loop.kel", "loop.html"},
                              SIGTERM,
                              "",
                              143,
                              {place_of_stop(SIGTERM) + "; the page is left unfinished\n"},
                              "loop.html"},
                    stop_case{"an_include_of_dev_zero_under_strict",
                              {page, "--strict", "zero.kel", "out/zero.html"},
                              SIGTERM,
                              "",
                              143,
                              {place_of_stop(SIGTERM), "zero.kel:1:4: note: included from here"},
                              "out/zero.html"},
                    stop_case{"an_include_of_a_fifo_no_one_writes_by_sighup",
                              {page, "--where", "fifo.kel", "fifo.html"},
                              SIGHUP,
                              "",
                              129,
                              {"fifo.kel:1:17: error: " + place_of_stop(SIGHUP)},
                              "fifo.html"},
                    stop_case{"a_run_of_pages",
                              {dir_program, "--where", "site/", "out/"},
                              SIGINT,
                              "goes on",
                              130,
                              {"site/loop.kel:1:22: error: " + place_of_stop(SIGINT), "FAILURE!!! (stopped by SIGINT)"},
                              "out/loop.html"},
                    stop_case{
                        "a_run_on_several_jobs_with_a_template_waiting_on_a_fifo",
                        {dir_program, "--isolated", "--jobs", "4", "--where", "fifo-site/", "out/"},
                        SIGINT,
                        "",
                        130,
                        {"fifo-site/fifo.kel:1:17: error: " + place_of_stop(SIGINT), "FAILURE!!! (stopped by SIGINT)"},
                        "out/fifo.html"},
                    stop_case{"a_watch_in_its_first_composition",
                              {dir_program, "--watch", "slow/", "out/"},
                              SIGINT,
                              "slow/p",
                              0,
                              {place_of_stop(SIGINT), "FAILURE!!!"},
                              nullptr},
                    stop_case{"an_isolated_watch_in_its_first_composition",
                              {dir_program, "--watch", "--isolated", "--jobs", "3", "slow/", "out/"},
                              SIGTERM,
                              "slow/p",
                              0,
                              {place_of_stop(SIGTERM)},
                              nullptr}),
    [](const testing::TestParamInfo<stop_case>& param) { return std::string(param.param.name); });

// Held reports reach standard error while the page runs on, with no
// signal: on one job, and on several, where the page's turn has come.
TEST(held_reports, reach_standard_error_while_a_page_that_never_ends_runs) {
    scratch_dir dir;
    dir.write("loop.kel", endless_loop);
    dir.write("site/loop.kel", endless_loop);
    dir.write("site/other.kel", "other\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{page, "--where", "loop.kel", "loop.html"},
          std::vector<std::string>{dir_program, "--where", "site/", "out/"},
          std::vector<std::string>{dir_program, "--where", "--isolated", "--jobs", "4", "site/", "out/"}}) {
        running run(dir, args);
        EXPECT_TRUE(run.reports("has run 1000000 passes and goes on")) << args.back() << ": " << run.errors();
        ASSERT_TRUE(run.stop_with(SIGTERM));
        // Written once, before the line of the stop.
        const std::string err = run.errors();
        EXPECT_EQ(err.find("goes on"), err.rfind("goes on")) << err;
        EXPECT_LT(err.find("goes on"), err.find("stopped by SIGTERM")) << err;
    }
}

// A page past the size limit of the files the process may write: the write
// fails (EFBIG) instead of the signal ending the process with nothing said,
// and the page stops composing.
TEST(unwritable_pages, past_the_file_size_limit_fail_with_the_reason_and_the_held_reports) {
    scratch_dir dir;
    dir.write("loop.kel", endless_loop);
    running run(dir, {page, "--where", "loop.kel", "loop.html"}, 2 * 1024 * 1024);
    const std::optional<int> status = run.ends();
    ASSERT_TRUE(status) << "the page composed on past its write error: " << run.errors();
    EXPECT_EQ(*status, 255);
    EXPECT_NE(run.errors().find("could not write loop.html: File too large"), std::string::npos) << run.errors();
    EXPECT_LE(fs::file_size(dir / "loop.html"), 2U * 1024 * 1024);
}

// A small file system of its own, mounted for the test, which needs root.
class small_tmpfs {
public:
    explicit small_tmpfs(const fs::path& at) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~small_tmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    small_tmpfs(const small_tmpfs&) = delete;
    small_tmpfs& operator=(const small_tmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST(unwritable_pages, on_a_full_disk_stop_composing_and_fail_with_the_reason) {
    scratch_dir dir;
    dir.write("loop.kel", endless_loop);
    dir.write("site/loop.kel", endless_loop);
    dir.write("site/small.kel", "small\n");
    const small_tmpfs full(dir / "full");
    ASSERT_TRUE(full.mounted()) << "mounting a tmpfs needs root, as the test suite runs in CI";
    {
        running run(dir, {page, "loop.kel", "full/loop.html"});
        const std::optional<int> status = run.ends();
        ASSERT_TRUE(status) << "the page composed on past its write error: " << run.errors();
        EXPECT_EQ(*status, 255);
        EXPECT_NE(run.errors().find("could not write full/loop.html: No space left on device"), std::string::npos)
            << run.errors();
    }
    fs::remove(dir / "full/loop.html");
    {
        // The run goes on with the next page, which the space freed holds.
        running run(dir, {dir_program, "--where", "site/", "full/"});
        const std::optional<int> status = run.ends();
        ASSERT_TRUE(status) << run.errors();
        EXPECT_EQ(*status, 0);
        EXPECT_NE(run.errors().find("FAILURE!!! (could not write full/loop.html: No space left on device)"),
                  std::string::npos)
            << run.errors();
    }
}

// Under a watch a loop is stopped at its warning, and a FIFO or a device is
// refused instead of waited on or read: the watch goes on and still stops.
TEST(watch_stays_responsive, stopping_endless_loops_and_refusing_fifos_and_devices) {
    // Pages that share their table, and pages composed on several jobs.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--where"}, std::vector<std::string>{"--where", "--isolated", "--jobs", "3"}}) {
        scratch_dir dir;
        write_stop_files(dir);
        fs::create_directories(dir / "src");
        dir.write("src/page.kel", "page\n");
        dir.write("src/other.kel", "other\n");
        // Refused in the first composition, which composes every page at once.
        dir.write("src/fifo.kel", "a<@?i parts/pipe@>b\n");
        dir.write("src/zero.kel", "a<@?i dev-zero@>b\n");
        std::vector<std::string> args = {dir_program, "--watch"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"src/", "out/"});
        running watch(dir, args);
        const std::string shown = options.back();
        ASSERT_TRUE(watch.reports("Ctrl-C ends")) << shown << ": " << watch.errors();
        dir.write("src/loop.kel", endless_loop);
        EXPECT_TRUE(watch.reports("has run 1000000 passes and is stopped")) << shown << ": " << watch.errors();
        EXPECT_TRUE(watch.reports("src/loop.kel -> out/loop.html \n")) << shown << ": " << watch.errors();
        EXPECT_TRUE(watch.reports("FAILURE!!! (a loop was stopped)")) << shown << ": " << watch.errors();
        EXPECT_TRUE(
            watch.reports("could not be opened: parts/pipe.kel: not a regular file, which a watch does not read"))
            << shown << ": " << watch.errors();
        EXPECT_TRUE(watch.reports("File \"dev-zero\" could not be opened: dev-zero: not a regular file"))
            << shown << ": " << watch.errors();
        ASSERT_EQ(::mkfifo((dir / "src/pipe.kel").c_str(), 0644), 0);
        EXPECT_TRUE(watch.reports("could not open src/pipe.kel: not a regular file, which a watch does not read"))
            << shown << ": " << watch.errors();
        const auto stopped = watch.stop_with(SIGINT);
        ASSERT_TRUE(stopped) << shown << ": " << watch.errors();
        EXPECT_EQ(stopped->first, 0);
        EXPECT_EQ(text_of(dir / "out/page.html"), "page ");
    }
}

}  // namespace

namespace {

// Six pages that include one part, fast until a save makes it slow.
void write_batch_of_pages(scratch_dir& dir) {
    write_stop_files(dir);
    for (int i = 0; i < 6; ++i)
        dir.write("batch/p" + std::to_string(i) + ".kel", "<@?s kel_include_path parts/@><@?i slow@>page\n");
    dir.write("parts/slow.kel", "fast\n");
}

// A save that makes the watch compose many slow pages again: Ctrl-C ends it
// in the middle of the batch, not after it. Every page's line is asked for,
// so that the batch's first line tells it has begun.
TEST(watch_stays_responsive, ending_in_the_middle_of_a_batch) {
    scratch_dir dir;
    write_batch_of_pages(dir);
    running watch(dir, {dir_program, "--watch", "--every-page", "batch/", "out/"});
    ASSERT_TRUE(watch.reports("Ctrl-C ends")) << watch.errors();
    const std::size_t first_composition = watch.errors().size();
    dir.write("parts/slow.kel", "<@?s n 400000@><@?s one 1@><@?w n <@<@?r- n one@>@>@>slow\n");
    ASSERT_TRUE(watch.reports("batch/p", first_composition)) << watch.errors();
    const auto stopped = watch.stop_with(SIGINT);
    ASSERT_TRUE(stopped) << watch.errors();
    EXPECT_EQ(stopped->first, 0);
    EXPECT_NE(watch.errors().find(place_of_stop(SIGINT)), std::string::npos) << watch.errors();
    // The batch's line says what it did: the page it stopped in failed, and no page after it was composed.
    EXPECT_NE(watch.errors().find("1 page composed in ", first_composition), std::string::npos) << watch.errors();
    EXPECT_NE(watch.errors().find(", 1 failed", first_composition), std::string::npos) << watch.errors();
}

// The same batch, with only the lines of the pages that fail or report: the
// pages composed clean before the stop have none, and the page it stopped
// in has its line, its report of the stop and its failure, as a run writes them.
TEST(watch_stays_responsive, ending_in_the_middle_of_a_batch_that_leaves_clean_pages_out) {
    scratch_dir dir;
    write_batch_of_pages(dir);
    running watch(dir, {dir_program, "--watch", "batch/", "out/"});
    ASSERT_TRUE(watch.reports("Ctrl-C ends")) << watch.errors();
    const std::size_t first_composition = watch.errors().size();
    dir.write("parts/slow.kel", "<@?s n 400000@><@?s one 1@><@?w n <@<@?r- n one@>@>@>slow\n");
    const auto one_page_composed = [&] {
        for (int i = 0; i < 6; ++i)
            if (text_of(dir / ("out/p" + std::to_string(i) + ".html")).ends_with("slow page ")) return true;
        return false;
    };
    for (auto waited = 0ms; waited < 10s && !one_page_composed(); waited += 1ms) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(one_page_composed()) << watch.errors();
    const auto stopped = watch.stop_with(SIGINT);
    ASSERT_TRUE(stopped) << watch.errors();
    EXPECT_EQ(stopped->first, 0);
    const std::string batch = watch.errors().substr(first_composition);
    const std::size_t line = batch.find("[compose-all-in-dir] batch/p");
    ASSERT_NE(line, std::string::npos) << batch;
    // The page's line, then the stop's report on a line of its own, then its failure.
    EXPECT_EQ(batch.find("[compose-all-in-dir] batch/p", line + 1), std::string::npos) << batch;
    EXPECT_LT(line, batch.find(place_of_stop(SIGINT))) << batch;
    EXPECT_LT(batch.find(place_of_stop(SIGINT)), batch.find("FAILURE!!!")) << batch;
    EXPECT_EQ(batch.find("SUCCESS!"), std::string::npos) << batch;
    EXPECT_NE(batch.find(" pages composed in "), std::string::npos) << batch;
    EXPECT_NE(batch.find(", 1 failed"), std::string::npos) << batch;
}

}  // namespace
