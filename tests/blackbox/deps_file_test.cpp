// Where --deps writes, beyond what a case file can set up: a named pipe is
// written as it is, one that nobody reads is refused at once, and a run
// killed at any moment leaves the old dependency file or the new one, whole,
// with at most its own temporary beside it, and nothing changes it after.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"
#include "unique_fd.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

TEST(deps_file, a_named_pipe_is_written_as_it_is_and_stays_a_pipe) {
    const scratch_dir dir;
    dir.write("page.kel", "Hi\n");
    ASSERT_EQ(::mkfifo((dir / "page.d").c_str(), 0600), 0);
    // The reader is there before the run, which finds it at once; the
    // record fits the pipe's buffer, to be read once the run has ended.
    const unique_fd reader(::open((dir / "page.d").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    const program_result r = run_program(KEL_COMPOSE_PAGE, {"--deps", "page.d", "page.kel", "out.html"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_all(reader.get()), "out.html: page.kel\n");
    EXPECT_TRUE(fs::is_fifo(dir / "page.d"));
}

// A reader of the pipe at path that comes only if the run has not ended
// after a while: a run that waits for a reader then goes on, and fails its
// test instead of hanging it.
class late_reader {
public:
    explicit late_reader(fs::path path) : path_(std::move(path)), thread_([this] { read_unless_ended(); }) {}
    ~late_reader() {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ended_changed_.notify_one();
        thread_.join();
    }
    late_reader(const late_reader&) = delete;
    late_reader& operator=(const late_reader&) = delete;

private:
    void read_unless_ended() {
        std::unique_lock lock(mutex_);
        if (ended_changed_.wait_for(lock, std::chrono::seconds(10), [this] { return ended_; })) return;
        const unique_fd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    fs::path path_;
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
    std::thread thread_;
};

struct unread_pipe_case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* message;  // the last line on standard error
};

TEST(deps_file, a_named_pipe_that_nobody_reads_fails_the_run_at_once_and_the_pages_are_written) {
    const unread_pipe_case cases[] = {
        {"compose-page",
         KEL_COMPOSE_PAGE,
         {"--deps", "state/d", "src/page.kel", "out/page.html"},
         255,
         "compose-page: could not write the dependency file state/d: it is a named pipe that no process reads\n"},
        {"compose-dir",
         KEL_COMPOSE_DIR,
         {"--deps", "state/d", "src/", "out/"},
         1,
         "compose-dir: could not write the dependency file state/d: it is a named pipe that no process reads\n"},
        {"compose-dir, isolated pages on 64 jobs",
         KEL_COMPOSE_DIR,
         {"--isolated", "--jobs", "64", "--deps", "state/d", "src/", "out/"},
         1,
         "compose-dir: could not write the dependency file state/d: it is a named pipe that no process reads\n"},
    };
    for (const unread_pipe_case& c : cases) {
        SCOPED_TRACE(c.name);
        const scratch_dir dir;
        dir.write("src/page.kel", "Hi\n");
        fs::create_directories(dir / "state");
        ASSERT_EQ(::mkfifo((dir / "state/d").c_str(), 0600), 0);
        program_result r;
        {
            const late_reader reader(dir / "state/d");
            r = run_program(c.program, c.args, dir.path());
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
        EXPECT_EQ(read_file(dir / "out/page.html"), "Hi ");
        EXPECT_TRUE(fs::is_fifo(dir / "state/d"));
    }
}

int run_to_the_end(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Runs compose-page with its standard output on the file at log, opened
// for appending as a shell's ">>" opens it.
int run_with_output_appended_to(const fs::path& log, const std::vector<std::string>& args, const fs::path& cwd) {
    const unique_fd appending(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!appending) return -1;
    const int status = run_to_the_end(start_program(KEL_COMPOSE_PAGE, args, cwd, appending.get()));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(deps_file, standard_output_named_by_path_is_written_where_the_shell_sent_it) {
    // Replacing the file behind /dev/stdout would lose a log that the
    // run's output is appended to.
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        const scratch_dir dir;
        dir.write("page.kel", "Hi\n");
        dir.write("build.log", "an earlier line\n");
        ASSERT_EQ(run_with_output_appended_to(dir / "build.log", {"--deps", name, "page.kel", "out.html"}, dir.path()),
                  0);
        EXPECT_EQ(read_file(dir / "build.log"), "an earlier line\nout.html: page.kel\n");
    }
}

// A site of many pages with long names, whose record takes a while to write.
void write_site(const scratch_dir& dir) {
    const std::string long_name(120, 'n');
    for (int page = 0; page < 1500; ++page)
        dir.write("src/" + long_name + std::to_string(page) + ".kel", "<@?i parts/part@>\n");
    dir.write("parts/part.kel", "P\n");
}

// One page that includes many parts with long names, for a long record.
void write_page_of_many_parts(const scratch_dir& dir) {
    const std::string long_name(100, 'p');
    std::string page;
    for (int part = 0; part < 400; ++part) {
        const std::string name = "parts/" + long_name + std::to_string(part);
        page += "<@?i " + name + "@>\n";
        dir.write(name + ".kel", "x\n");
    }
    dir.write("page.kel", page);
}

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a dependency file is at one moment: its directory's entries, its
// content and the file that holds it.
struct deps_state {
    std::vector<std::string> entries;
    std::string content;
    ino_t inode = 0;
    friend bool operator==(const deps_state&, const deps_state&) = default;
};

deps_state state_of(const fs::path& file) {
    struct stat status {};
    ::stat(file.c_str(), &status);
    return {entries_of(file.parent_path()), read_file(file), status.st_ino};
}

struct kill_case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    void (*write_input)(const scratch_dir&);
    bool whole_group;  // else the program alone
    int kills;
};

// The state dependency file of every kill_case: the only one in its folder.
constexpr const char* deps_path = "state/site.d";

TEST(deps_file, a_kill_at_any_moment_leaves_the_old_file_or_the_new_one_which_then_stays) {
    // At most the file's own temporary, which the next run removes, may be
    // left beside it; and once the program is reaped, nothing of the run may
    // go on changing the file, whether its whole group was killed or the
    // program alone.
    const std::vector<std::string> page_args = {"--deps", deps_path, "page.kel", "out/page.html"};
    const kill_case cases[] = {
        {"compose-page, its group", KEL_COMPOSE_PAGE, page_args, write_page_of_many_parts, true, 200},
        {"compose-page alone", KEL_COMPOSE_PAGE, page_args, write_page_of_many_parts, false, 200},
        {"compose-dir, its group", KEL_COMPOSE_DIR, {"--deps", deps_path, "src/", "out/"}, write_site, true, 60},
    };
    std::mt19937 random(28);
    for (const kill_case& c : cases) {
        SCOPED_TRACE(c.name);
        const scratch_dir dir;
        c.write_input(dir);
        const fs::path file = dir / deps_path;
        const std::string temporary = ".site.d.kel-new";
        dir.write(deps_path, "old\n");
        ASSERT_EQ(run_to_the_end(start_program(c.program, c.args, dir.path())), 0);
        const std::string whole = read_file(file);
        ASSERT_GT(whole.size(), 50000U);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(run_to_the_end(start_program(c.program, c.args, dir.path())), 0);
        const auto run_time = std::chrono::steady_clock::now() - started;
        // Kills at any moment of a run and a little past it.
        std::uniform_int_distribution<long long> moment(0, (run_time * 11 / 10).count());
        for (int kill = 0; kill < c.kills; ++kill) {
            SCOPED_TRACE(kill);
            dir.write(deps_path, "old\n");
            const pid_t group = start_program_in_own_group(c.program, c.args, dir.path());
            ASSERT_GT(group, 0);
            std::this_thread::sleep_for(std::chrono::steady_clock::duration(moment(random)));
            ::kill(c.whole_group ? -group : group, SIGKILL);
            run_to_the_end(group);
            const deps_state reaped = state_of(file);
            EXPECT_TRUE(reaped.entries == std::vector<std::string>{"site.d"} ||
                        reaped.entries == (std::vector<std::string>{temporary, "site.d"}))
                << testing::PrintToString(reaped.entries);
            EXPECT_TRUE(reaped.content == "old\n" || reaped.content == whole) << reaped.content.size() << " bytes";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(state_of(file), reaped) << "the file changed after the run was reaped";
        }
        dir.write("state/" + temporary, "a killed run's\n");
        ASSERT_EQ(run_to_the_end(start_program(c.program, c.args, dir.path())), 0);
        EXPECT_EQ(entries_of(dir / "state"), std::vector<std::string>{"site.d"}) << "the next run removes a temporary";
        EXPECT_EQ(read_file(file), whole);
    }
}

}  // namespace
