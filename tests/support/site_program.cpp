/*
 * Spawns a program inside a scratch directory, then signals it, reaps it and polls what it wrote
 * to err.txt. One process id links the steps: positive while there is a child to reap, -1 after a
 * failed spawn or once end_with has reaped it. The scratch directory is held by reference, so it
 * must outlive the object.
 */
#include "site_program.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <utility>

extern char** environ;

site_program::site_program(const scratch_dir& dir, const std::string& program, const std::vector<std::string>& options)
    : dir_(dir) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"src/", "out/"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order: the directory changes first, so err.txt is created inside the
    // scratch directory.
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

site_program::~site_program() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

int site_program::end_with(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    // The id becomes -1 as the child is reaped, so the destructor cannot signal a process that
    // later gets the same number.
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string site_program::errors() const {
    std::error_code error;
    const std::filesystem::path file = dir_.path() / "err.txt";
    return std::filesystem::exists(file, error) ? read_file(file) : std::string();
}

bool site_program::reports(const std::string& text) const {
    using namespace std::chrono_literals;
    for (auto waited = 0ms; waited < 10s; waited += 5ms) {
        if (errors().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}
