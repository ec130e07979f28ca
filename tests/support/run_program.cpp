/*
 * Runs programs as child processes and reports how they ended. The waiting runs all go through one
 * path: three pipes are made, the child is forked and set up, the parent feeds standard input
 * while draining both outputs, and only then reaps the child, so the result holds the whole output
 * and a status. The starting functions instead return the process id at once and keep no pipe,
 * which leaves waiting to the caller. In both, the child's setup ends in execv or _exit, so a
 * child never returns into the caller's code.
 */
#include "run_program.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A closed end is marked -1, so close_end may be called repeatedly and the destructor closes just
// what is left. O_CLOEXEC covers the original numbers; the copies that dup2 makes do not inherit
// it and stay open across execv.
struct pipe_pair {
    int fd[2] = {-1, -1};
    pipe_pair() {
        if (::pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    ~pipe_pair() {
        close_end(0);
        close_end(1);
    }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

// Exits with 126 when the directory or a limit cannot be set and 127 when execv fails, which the
// parent sees as ordinary exit statuses.
[[noreturn]] void exec_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd, pipe_pair& in, pipe_pair& out, pipe_pair& err,
                             int closed_descriptor, const std::vector<resource_limit>& limits) {
    ::dup2(in.fd[0], 0);
    ::dup2(out.fd[1], 1);
    ::dup2(err.fd[1], 2);
    // The program starts as from a shell, with nothing open past standard
    // error: descriptors that the test runner left open would shift its own.
    ::close_range(3, ~0U, 0);
    // Has to follow the dup2 calls, which would fill the number again. Left free, it goes to the
    // first file the program opens if no lower number is free.
    if (closed_descriptor >= 0) ::close(closed_descriptor);
    // A relative program path is looked up from cwd, since execv comes after this.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    // execv wants pointers to mutable characters, so argv points into these copies, which must not
    // be resized afterwards.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Last, so that nothing above runs short under them.
    for (const resource_limit& limit : limits) {
        const rlimit value{limit.value, limit.value};
        if (::setrlimit(limit.resource, &value) != 0) ::_exit(126);
    }
    ::execv(name.c_str(), argv.data());
    ::_exit(127);
}

// Feeds stdin_text and collects both outputs without letting either pipe fill up.
void exchange(pipe_pair& in, pipe_pair& out, pipe_pair& err, const std::string& stdin_text, program_result& r) {
    std::size_t sent = 0;
    if (stdin_text.empty()) in.close_end(1);
    char buffer[65536];
    // Ends when both outputs have reached end of file, not when the input is used up. poll skips
    // entries whose descriptor is -1, so closed ends can stay in the array.
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, as a hang-up may arrive without POLLIN and the read must still
            // happen to see end of file.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                (i == 0 ? out : err).close_end(0);
                continue;
            }
            (i == 0 ? r.out : r.err).append(buffer, static_cast<std::size_t>(n));
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(in.fd[1], stdin_text.data() + sent, stdin_text.size() - sent);
            if (n > 0) sent += static_cast<std::size_t>(n);
            // Closing the write end is what gives the program end of file on its input.
            if (n <= 0 || sent == stdin_text.size()) in.close_end(1);
        }
    }
}

program_result run(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd, const std::string& stdin_text, int closed_descriptor,
                   const std::vector<resource_limit>& limits = {}) {
    pipe_pair in, out, err;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) exec_child(program, args, cwd, in, out, err, closed_descriptor, limits);
    // Were the parent to keep the write ends of the outputs, exchange would never see end of file.
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);
    program_result r;
    exchange(in, out, err, stdin_text, r);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is reported as a shell does: signal 9 gives 128 + 9 = 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

// In a child: standard output to output (or discarded), standard error
// discarded, nothing else open, then program.
[[noreturn]] void exec_detached(const char* program, const std::vector<std::string>& args,
                                const std::filesystem::path& cwd, int output) {
    // Standard input is left as inherited from the caller.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(output >= 0 ? output : null, 1);
    ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
}

}  // namespace

program_result run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::string& stdin_text) {
    return run(program, args, cwd, stdin_text, -1);
}

program_result run_program_with_closed(int closed_descriptor, const std::filesystem::path& program,
                                       const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    // Checked before any pipe or fork, as -1 would mean that nothing is closed.
    if (closed_descriptor < 0 || closed_descriptor > 2) throw std::invalid_argument("not a standard descriptor");
    return run(program, args, cwd, {}, closed_descriptor);
}

program_result run_program_limited(const std::vector<resource_limit>& limits, const std::filesystem::path& program,
                                   const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    return run(program, args, cwd, {}, -1, limits);
}

// Gives -1 when fork fails; a failed execv shows only as status 127 once the caller waits.
pid_t start_program(const char* program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    int output) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    exec_detached(program, args, cwd, output);
}

pid_t start_program_in_own_group(const char* program, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        exec_detached(program, args, cwd, -1);
    }
    // Made on both sides, so that the group is there whichever runs first.
    if (pid > 0) ::setpgid(pid, pid);
    return pid;
}

std::filesystem::path on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry between colons means the current directory: "/bin::/opt" tries /bin, then
        // ".", then /opt. The first match wins, and an empty path means none was found.
        const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}
