// Where --deps writes, beyond what a case file can set up: a named pipe is
// written as it is, and a run killed at any moment leaves the old dependency
// file or the new one, whole, and no other file beside it.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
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
    std::string read;
    std::thread reader([&] {
        const unique_fd fd(::open((dir / "page.d").c_str(), O_RDONLY | O_CLOEXEC));
        if (fd) read = read_all(fd.get());
    });
    const program_result r = run_program(KEL_COMPOSE_PAGE, {"--deps", "page.d", "page.kel", "out.html"}, dir.path());
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read, "out.html: page.kel\n");
    EXPECT_TRUE(fs::is_fifo(dir / "page.d"));
}

// A site of many pages with long names, whose record takes a while to write.
void write_site(const scratch_dir& dir) {
    const std::string long_name(120, 'n');
    for (int page = 0; page < 1500; ++page)
        dir.write("src/" + long_name + std::to_string(page) + ".kel", "<@?i parts/part@>\n");
    dir.write("parts/part.kel", "P\n");
}

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// The entries of the directory once no temporary is left in it, or after a
// second: a kill during the dependency file's replacement leaves the child
// that makes it to finish its two calls, link and rename.
std::vector<std::string> entries_once_settled(const fs::path& directory) {
    const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::vector<std::string> entries = entries_of(directory);
    while (entries.size() > 1 && std::chrono::steady_clock::now() < given_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        entries = entries_of(directory);
    }
    return entries;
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

TEST(deps_file, a_kill_at_any_moment_leaves_the_old_file_or_the_new_one_and_nothing_else) {
    const scratch_dir dir;
    write_site(dir);
    const std::vector<std::string> args = {"--deps", "state/site.d", "src/", "out/"};
    dir.write("state/site.d", "old\n");
    ASSERT_EQ(run_to_the_end(start_program(KEL_COMPOSE_DIR, args, dir.path())), 0);
    const std::string whole = read_file(dir / "state/site.d");
    ASSERT_GT(whole.size(), 100000U);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run_to_the_end(start_program(KEL_COMPOSE_DIR, args, dir.path())), 0);
    const auto run_time = std::chrono::steady_clock::now() - started;
    // Kills spread over the run and a little past it, the last ones at its end.
    constexpr int kills = 60;
    for (int kill = 0; kill <= kills; ++kill) {
        SCOPED_TRACE(kill);
        dir.write("state/site.d", "old\n");
        const pid_t pid = start_program(KEL_COMPOSE_DIR, args, dir.path());
        std::this_thread::sleep_for(run_time * kill / kills);
        ::kill(pid, SIGKILL);
        run_to_the_end(pid);
        EXPECT_EQ(entries_once_settled(dir / "state"), std::vector<std::string>{"site.d"});
        const std::string now = read_file(dir / "state/site.d");
        EXPECT_TRUE(now == "old\n" || now == whole) << now.size() << " bytes";
    }
}

}  // namespace
