/*
 * Answers each file request with system calls on the real file system, and picks the words for a
 * template that did not open. Failures travel back in the result: templates carry their errno
 * inside, the other calls leave it in errno for the caller. The opens that may wait check for a
 * stop after they fail, and one that finds it leaves by exception rather than by a result.
 * Descriptors and streams sit in owning types from the moment they are opened, so an early return
 * closes them.
 */
#include "file_system.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "fopenmkdir.h"
#include "stop_signals.h"

namespace {

// An open that a stop interrupted (a FIFO waits for its other end) leaves
// the work at once.
void stop_if_interrupted() {
    // When kel_throw_if_stopped returns, the caller hands back the failed open as it is; nothing
    // here tries again.
    if (errno == EINTR) kel_throw_if_stopped();
}

struct directory_closer {
    void operator()(DIR* listing) const noexcept { ::closedir(listing); }
};
using directory_ptr = std::unique_ptr<DIR, directory_closer>;

// A directory passes because opening one waits for nothing; reading from it then fails with
// EISDIR.
bool regular_or_directory(const struct stat& status) { return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode); }

class operating_system_files final : public kel_file_system {
public:
    kel_opened_template open_template(const char* path) override {
        kel_opened_template opened{file_ptr{std::fopen(path, "r")}, std::nullopt, nullptr, 0};
        if (!opened.file) {
            stop_if_interrupted();
            opened.error = errno;
            return opened;
        }
        struct stat status {};
        // Asks the open stream, not the path, so the status describes this very file even if the
        // path is replaced meanwhile. A failure here only leaves the status empty.
        if (::fstat(::fileno(opened.file.get()), &status) == 0) opened.status = status;
        return opened;
    }

    // Opened without waiting, which a FIFO would do for a writer, and
    // looked at before anything is read.
    kel_opened_template open_regular_template(const char* path) override {
        unique_fd fd{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
        if (!fd) return {nullptr, std::nullopt, nullptr, errno};
        struct stat status {};
        // The errno is copied into the result before fd closes the descriptor on the way out, so
        // the close cannot change it.
        if (::fstat(fd.get(), &status) != 0) return {nullptr, std::nullopt, nullptr, errno};
        if (!regular_or_directory(status)) return {nullptr, status, nullptr, EINVAL, true};
        file_ptr file{::fdopen(fd.get(), "r")};
        if (!file) return {nullptr, std::nullopt, nullptr, errno};
        // fdopen owns the descriptor only once it succeeds, so fd keeps it until here; without the
        // release both would close it.
        fd.release();
        return {std::move(file), status, nullptr, 0};
    }

    bool callable_from_any_thread() const override { return true; }

    kel_opened_template open_template_as(const char* path, const struct stat& known) override {
        kel_opened_template opened{file_ptr{std::fopen(path, "r")}, known, nullptr, 0};
        if (!opened.file) {
            stop_if_interrupted();
            // Replaces the whole result, so that a failed open does not carry the known status.
            opened = {nullptr, std::nullopt, nullptr, errno};
        }
        return opened;
    }

    bool take_status(const char* path, struct stat& status) override { return ::stat(path, &status) == 0; }

    kel_opened_page open_page(const char* path, kel_page_opening how) override {
        kel_opened_page page = open_page_once(path, how);
        if (!page) stop_if_interrupted();
        return page;
    }

    unique_fd open_unnamed(int directory) override {
        // Without O_EXCL, which for O_TMPFILE would forbid link_unnamed from naming the file
        // later.
        return unique_fd{::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
    }

    bool list_names(const char* path, std::vector<std::string>& names) override {
        const directory_ptr listing{::opendir(path)};
        if (!listing) return false;
        while (const dirent* entry = ::readdir(listing.get())) {
            // The entry's bytes may be overwritten by the next readdir, so names gets a copy; it
            // is added to, not emptied first.
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        return true;
    }

    bool take_link_status(const char* path, struct stat& status) override { return ::lstat(path, &status) == 0; }

    bool read_link(const char* path, std::string& target) override {
        char bytes[PATH_MAX];
        const ssize_t size = ::readlink(path, bytes, sizeof bytes);
        if (size < 0) return false;
        // readlink writes no terminating NUL, so the size it returns is the only end of the
        // target.
        target.assign(bytes, static_cast<std::size_t>(size));
        return true;
    }

    bool make_directories(const char* path) override { return mkdir_p(path) == 0; }

    unique_fd open_directory(const char* path) override {
        return unique_fd{::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC)};
    }

    unique_fd open_in_place(const char* path) override {
        unique_fd fd{::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)};
        if (!fd) return fd;
        const int flags = ::fcntl(fd.get(), F_GETFL);
        // F_SETFL replaces the status flags together, so the others are read and kept. With
        // O_NONBLOCK left on, a write to a full pipe would fail with EAGAIN instead of waiting.
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return unique_fd{};
        return fd;
    }

    unique_fd create_at(int directory, const char* name) override {
        return unique_fd{::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    }

    // Through /proc first, which needs no privilege, then through the
    // descriptor itself.
    bool link_unnamed(int fd, int directory, const char* name) override {
        // For descriptor 7 this is /proc/self/fd/7, a link to the open file; AT_SYMLINK_FOLLOW
        // makes linkat name that file and not the link.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW) == 0) return true;
        // A taken name would fail the second way too; returning now keeps EEXIST in errno for the
        // caller.
        if (errno == EEXIST) return false;
        return ::linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0;
    }

    bool rename_at(int directory, const char* from, const char* to) override {
        return ::renameat(directory, from, directory, to) == 0;
    }

    bool remove_at(int directory, const char* name) override { return ::unlinkat(directory, name, 0) == 0; }

    bool status_of(int fd, struct stat& status) override { return ::fstat(fd, &status) == 0; }

    bool cut(int fd, off_t length) override { return ::ftruncate(fd, length) == 0; }

    ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) override {
        return pread_some(fd, buffer, size, offset);
    }

    ssize_t read_on(int fd, void* buffer, std::size_t size) override { return read_some(fd, buffer, size); }

    // The leading :: reaches the free function; without it the name would mean this method, which
    // would call itself without end.
    write_outcome write_all(int fd, const void* data, std::size_t size) override { return ::write_all(fd, data, size); }

    write_outcome write_both(int fd, std::string_view first, std::string_view second) override {
        return ::write_both(fd, first, second);
    }

private:
    // A FIFO with no reader makes the open wait for one.
    static kel_opened_page open_page_once(const char* path, kel_page_opening how) {
        switch (how) {
        case kel_page_opening::new_only: return {unique_fd{::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666)}, nullptr};
        // Without O_TRUNC the old bytes stay, and any beyond the new page's end remain until the
        // file is cut.
        case kel_page_opening::existing_too: return {unique_fd{::open(path, O_WRONLY | O_CREAT, 0666)}, nullptr};
        case kel_page_opening::making_directories: break;
        }
        return {unique_fd{}, fopen_mkdir(path, "w")};
    }
};

}  // namespace

kel_opened_template kel_file_system::open_regular_template(const char* path) {
    // Opens first and looks after, so a file system whose open can wait on a FIFO has to override
    // this. Returning the refusal closes what was opened.
    kel_opened_template opened = open_template(path);
    if (opened.status && !regular_or_directory(*opened.status)) return {nullptr, opened.status, nullptr, EINVAL, true};
    return opened;
}

const char* kel_unopened_reason(const kel_opened_template& opened) {
    if (opened.not_regular) return "not a regular file, which a watch does not read";
    // An error of 0 would read as success, so it is told as a missing file. The text may be
    // overwritten by a later strerror; use it or copy it at once.
    return std::strerror(opened.error != 0 ? opened.error : ENOENT);
}

kel_file_system& kel_operating_system_files() {
    // Built on the first call, so it is ready even for a kel_disk made during static
    // initialization.
    static operating_system_files the_operating_system;
    return the_operating_system;
}
