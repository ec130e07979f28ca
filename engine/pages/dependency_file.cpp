#include "dependency_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "file_system.h"
#include "fopenmkdir.h"
#include "randstring.h"
#include "unique_fd.h"

namespace {

constexpr int link_limit = 40;  // as the kernel's own
constexpr int temporary_tries = 16;

// The descriptor of this process that path names: "-" and /dev/stdout are
// standard output, /dev/stderr, /dev/fd/N and /proc/self/fd/N the others.
// Such a file is written through the descriptor itself, as a shell's
// redirection set it up (appending to a log, say), never replaced.
std::optional<int> own_descriptor(const std::string& path) {
    if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!path.starts_with(prefix) || path.size() == prefix.size() || path.size() > prefix.size() + 9) continue;
        int fd = 0;
        for (const char c : std::string_view(path).substr(prefix.size())) {
            if (c < '0' || c > '9') return std::nullopt;
            fd = fd * 10 + (c - '0');
        }
        return fd;
    }
    return std::nullopt;
}

std::optional<kel_file_identity> regular_file_at(kel_file_system& files, const std::string& path) {
    struct stat status {};
    const std::optional<int> fd = own_descriptor(path);
    const bool taken = fd ? files.status_of(*fd, status) : ::stat(path.c_str(), &status) == 0;
    if (!taken || !S_ISREG(status.st_mode)) return std::nullopt;
    return kel_identity_of(status);
}

// True when every byte went out; else errno tells why.
bool write_text(kel_file_system& files, int fd, std::string_view text) {
    const write_outcome outcome = files.write_all(fd, text.data(), text.size());
    if (outcome.error == 0) return true;
    errno = outcome.error;
    return false;
}

// A pipe, a device or a terminal is written as it is: opened, never made anew.
bool write_in_place(kel_file_system& files, const std::string& path, std::string_view text) {
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd) return false;
    const bool written = write_text(files, fd.get(), text);
    const int error = errno;
    if (!fd.close() && written) return false;
    errno = error;
    return written;
}

// The directory part of path with its slash, or nothing for a name alone.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_in_directory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that path leads to through symbolic links, which stay as they
// are: the link's target is what is replaced.
std::optional<std::string> final_target(std::string path) {
    for (int links = 0; links < link_limit; ++links) {
        char target[PATH_MAX];
        const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
        if (size < 0) return path;
        const std::string next(target, static_cast<std::size_t>(size));
        path = next.starts_with('/') ? next : directory_of(path) + next;
    }
    errno = ELOOP;
    return std::nullopt;
}

// No signal that can be caught ends the process while it holds, so that
// nothing but a kill comes between a temporary's name and its rename.
class signals_held {
public:
    signals_held() {
        sigset_t all;
        ::sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~signals_held() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t before_{};
};

// A short name in the directory, removed when the object goes unless it
// has been renamed away.
class temporary_name {
public:
    explicit temporary_name(int directory) : directory_(directory) {}
    ~temporary_name() {
        if (!name_.empty()) ::unlinkat(directory_, name_.c_str(), 0);
    }
    temporary_name(const temporary_name&) = delete;
    temporary_name& operator=(const temporary_name&) = delete;

    // Picks a name not taken and hands it to make, which gives the file
    // that name or fails with errno EEXIST when it is taken after all.
    template <class Make>
    bool take(Make make) {
        kel_random random = kel_random_seeded();
        for (int tries = 0; tries < temporary_tries; ++tries) {
            std::string name = ".kel-deps-" + randstring(8, random);
            if (make(name)) {
                name_ = std::move(name);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    // Renames it to name, which it then no longer removes.
    bool rename_to(const std::string& name) {
        if (::renameat(directory_, name_.c_str(), directory_, name.c_str()) != 0) return false;
        name_.clear();
        return true;
    }

private:
    int directory_;
    std::string name_;
};

// Gives the unnamed file open at fd, which self names in /proc, the name in
// the directory; fails with EEXIST when the name is taken. Only system calls.
bool link_unnamed(int fd, const std::string& self, int directory, const char* name) {
    if (::linkat(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return ::linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0;
}

// Links the unnamed file to the first of the names not taken and renames it
// over name; errno, or 0. Only system calls, on bytes made beforehand: it
// runs in a child forked from a process that may have other threads.
int link_and_rename(int fd, const std::string& self, int directory, const std::vector<std::string>& temporaries,
                    const std::string& name) {
    for (const std::string& temporary : temporaries) {
        if (!link_unnamed(fd, self, directory, temporary.c_str())) {
            if (errno == EEXIST) continue;
            return errno;
        }
        if (::renameat(directory, temporary.c_str(), directory, name.c_str()) == 0) return 0;
        const int error = errno;
        ::unlinkat(directory, temporary.c_str(), 0);
        return error;
    }
    return EEXIST;
}

// The old file is there or it is not; link() cannot replace it, so the new
// one is linked to a temporary name and renamed over it at once. A kill that
// came between the two would leave the temporary, so a child process makes
// both calls: a kill of this process does not stop it, and this one waits
// for it. Where no child can be made, this process makes them.
bool link_over(int fd, int directory, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (link_unnamed(fd, self, directory, name.c_str())) return true;
    if (errno != EEXIST) return false;
    kel_random random = kel_random_seeded();
    std::vector<std::string> temporaries;
    for (int tries = 0; tries < temporary_tries; ++tries) temporaries.push_back(".kel-deps-" + randstring(8, random));
    const signals_held held;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(link_and_rename(fd, self, directory, temporaries, name));
    int error = 0;
    if (child < 0) {
        error = link_and_rename(fd, self, directory, temporaries, name);
    } else {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0)
            if (errno != EINTR) return false;
        error = WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
    }
    errno = error;
    return error == 0;
}

bool replace_through_temporary(kel_file_system& files, int directory, const std::string& name, std::string_view text) {
    const signals_held held;
    temporary_name temporary(directory);
    unique_fd fd;
    const bool made = temporary.take([&](const std::string& t) {
        fd = unique_fd(::openat(directory, t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        return static_cast<bool>(fd);
    });
    if (!made || !write_text(files, fd.get(), text) || !fd.close()) return false;
    return temporary.rename_to(name);
}

// O_TMPFILE is refused with one of these where the file system has no
// unnamed files.
bool unnamed_files_refused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

kel_dependency_file::kel_dependency_file(kel_file_system& files, std::string path)
    : files_(files), path_(std::move(path)), replaced_(regular_file_at(files, path_)) {}

std::optional<kel_file_identity> kel_dependency_file::replaced_now() const { return regular_file_at(files_, path_); }

bool kel_dependency_file::write(std::string_view text) const {
    kel_file_system& files = files_;
    if (const std::optional<int> fd = own_descriptor(path_)) return write_text(files, *fd, text);
    struct stat status {};
    if (::stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return write_in_place(files, path_, text);
    return kel_replace_file(files, path_, text);
}

bool kel_replace_file(kel_file_system& files, const std::string& path, std::string_view text) {
    const std::optional<std::string> target = final_target(path);
    if (!target) return false;
    const std::string directory_path = directory_of(*target).empty() ? std::string(".") : directory_of(*target);
    if (mkdir_p(directory_path.c_str()) != 0) return false;
    const unique_fd directory(::open(directory_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return false;
    const std::string name = name_in_directory(*target);
    if (unique_fd fd = files.open_unnamed(directory.get())) {
        if (!write_text(files, fd.get(), text)) return false;
        if (link_over(fd.get(), directory.get(), name)) return fd.close();
        if (errno != ENOENT && errno != EPERM && errno != EOPNOTSUPP) return false;
    } else if (!unnamed_files_refused(errno)) {
        return false;
    }
    return replace_through_temporary(files, directory.get(), name, text);
}
