#include "dependency_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "file_system.h"
#include "unique_fd.h"

namespace {

constexpr int link_limit = 40;  // as the kernel's own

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
    const bool taken = fd ? files.status_of(*fd, status) : files.take_status(path.c_str(), status);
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

// A pipe, a device or a terminal is written as it is: opened, never made
// anew. It is opened without waiting, so that a named pipe that no process
// reads fails at once (ENXIO) instead of waiting for a reader that may never
// come; its writes then wait as a pipe's do.
bool write_in_place(kel_file_system& files, const std::string& path, std::string_view text) {
    unique_fd fd = files.open_in_place(path.c_str());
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
std::optional<std::string> final_target(kel_file_system& files, std::string path) {
    for (int links = 0; links < link_limit; ++links) {
        std::string next;
        if (!files.read_link(path.c_str(), next)) return path;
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

// The temporary name of a file in its directory, taken by the new content
// until it is renamed over the file and removed when the object goes unless
// it has been. A leftover of a killed run is removed first: the name is this
// file's alone, so what it holds is an earlier run's new content.
class temporary_name {
public:
    temporary_name(kel_file_system& files, int directory, const std::string& name)
        : files_(files), directory_(directory), name_(kel_temporary_name_of(name)) {
        remove();
    }
    ~temporary_name() {
        if (taken_) remove();
    }
    temporary_name(const temporary_name&) = delete;
    temporary_name& operator=(const temporary_name&) = delete;

    // Hands the name to make, which gives a file that name or fails with
    // errno EEXIST when a run beside this one has just taken it; that one is
    // then removed and the name taken again.
    template <class Make>
    bool take(Make make) {
        for (int tries = 0; tries < take_tries; ++tries) {
            if (make(name_.c_str())) {
                taken_ = true;
                return true;
            }
            if (errno != EEXIST) return false;
            remove();
        }
        return false;
    }
    // Renames it to name, which it then no longer removes.
    bool rename_to(const std::string& name) {
        if (!files_.rename_at(directory_, name_.c_str(), name.c_str())) return false;
        taken_ = false;
        return true;
    }

private:
    static constexpr int take_tries = 4;

    // Keeps errno, which tells why a replacement failed.
    void remove() const {
        const int error = errno;
        files_.remove_at(directory_, name_.c_str());
        errno = error;
    }

    kel_file_system& files_;
    int directory_;
    std::string name_;
    bool taken_ = false;
};

// The old file is there or it is not. When it is not, the new one is linked
// in under its name at once. link() cannot replace it, so when it is, the
// new one is linked to the file's temporary name and renamed over it: a kill
// between the two leaves that one name, which the next run removes.
bool link_over(kel_file_system& files, int fd, int directory, const std::string& name) {
    const signals_held held;
    temporary_name temporary(files, directory, name);
    if (files.link_unnamed(fd, directory, name.c_str())) return true;
    if (errno != EEXIST) return false;
    return temporary.take([&](const char* t) { return files.link_unnamed(fd, directory, t); }) &&
           temporary.rename_to(name);
}

// The same without a file with no name: the content is written under the
// temporary name, then renamed over the file.
bool replace_through_temporary(kel_file_system& files, int directory, const std::string& name, std::string_view text) {
    temporary_name temporary(files, directory, name);
    unique_fd fd;
    const bool made = temporary.take([&](const char* t) {
        fd = files.create_at(directory, t);
        return static_cast<bool>(fd);
    });
    return made && write_text(files, fd.get(), text) && fd.close() && temporary.rename_to(name);
}

// O_TMPFILE is refused with one of these where the file system has no
// unnamed files.
bool unnamed_files_refused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A 64-bit FNV-1a hash of text, in 16 hexadecimal digits.
std::string hash_of(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    std::string digits(16, '0');
    for (std::size_t at = digits.size(); at-- > 0; hash >>= 4) digits[at] = "0123456789abcdef"[hash & 15];
    return digits;
}

}  // namespace

kel_dependency_file::kel_dependency_file(kel_file_system& files, std::string path)
    : files_(files), path_(std::move(path)), replaced_(regular_file_at(files, path_)) {}

std::optional<kel_file_identity> kel_dependency_file::replaced_now() const { return regular_file_at(files_, path_); }

bool kel_dependency_file::is_named_pipe() const {
    struct stat status {};
    return !own_descriptor(path_) && files_.take_status(path_.c_str(), status) && S_ISFIFO(status.st_mode);
}

bool kel_dependency_file::write(std::string_view text) const {
    kel_file_system& files = files_;
    if (const std::optional<int> fd = own_descriptor(path_)) return write_text(files, *fd, text);
    struct stat status {};
    if (files.take_status(path_.c_str(), status) && !S_ISREG(status.st_mode)) return write_in_place(files, path_, text);
    return kel_replace_file(files, path_, text);
}

bool kel_replace_file(kel_file_system& files, const std::string& path, std::string_view text) {
    const std::optional<std::string> target = final_target(files, path);
    if (!target) return false;
    const std::string directory_path = directory_of(*target).empty() ? std::string(".") : directory_of(*target);
    if (!files.make_directories(directory_path.c_str())) return false;
    const unique_fd directory = files.open_directory(directory_path.c_str());
    if (!directory) return false;
    const std::string name = name_in_directory(*target);
    if (unique_fd fd = files.open_unnamed(directory.get())) {
        if (!write_text(files, fd.get(), text)) return false;
        if (link_over(files, fd.get(), directory.get(), name)) return fd.close();
        if (errno != ENOENT && errno != EPERM && errno != EOPNOTSUPP) return false;
    } else if (!unnamed_files_refused(errno)) {
        return false;
    }
    return replace_through_temporary(files, directory.get(), name, text);
}

std::string kel_temporary_name_of(std::string_view name) {
    constexpr std::string_view ending = ".kel-new";
    std::string temporary = ".";
    if (1 + name.size() + ending.size() <= NAME_MAX) {
        temporary += name;
    } else {
        const std::string hash = hash_of(name);
        temporary += name.substr(0, NAME_MAX - 1 - ending.size() - 1 - hash.size());
        temporary += '~';
        temporary += hash;
    }
    temporary += ending;
    return temporary;
}
