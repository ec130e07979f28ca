// The engine's way to the files it composes: it lists directories, opens
// templates for reading, takes files' status, creates pages, replaces the
// dependency file, and reads, writes and cuts the files it has open through
// one object, the operating system's unless a
// test or a fuzz target puts one of its own in its place, such as one that
// holds its files in memory. A call is made per block, never per byte.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "file_ptr.h"
#include "io_calls.h"
#include "unique_fd.h"

using kel_template_bytes = std::shared_ptr<const std::string>;

// A template opened for reading: a file, with its status when taking it
// worked, or bytes held in memory; or, when it did not open, why (an errno).
struct kel_opened_template {
    file_ptr file;
    std::optional<struct stat> status;
    kel_template_bytes bytes;
    int error = 0;
    // Refused as it was not a regular file (open_regular_template), with
    // error EINVAL.
    bool not_regular = false;
    explicit operator bool() const { return file != nullptr || bytes != nullptr; }
};

// Why a template did not open, in words.
const char* kel_unopened_reason(const kel_opened_template& opened);

// How a page is opened for writing.
enum class kel_page_opening {
    new_only,            // created; fails when anything is at the path
    existing_too,        // created, or opened as it is, not emptied
    making_directories,  // as fopen_mkdir(path, "w"): missing directories made, emptied
};

// A page opened for writing: a descriptor, or for making_directories a C
// stream, as fopen_mkdir gives it.
struct kel_opened_page {
    unique_fd fd;
    file_ptr file;
    explicit operator bool() const { return fd || file != nullptr; }
    int descriptor() const { return file ? ::fileno(file.get()) : fd.get(); }
};

class kel_file_system {
public:
    virtual ~kel_file_system() = default;
    // Opens path for reading, as fopen(path, "r") does.
    virtual kel_opened_template open_template(const char* path) = 0;
    // The same, but for a file that is there and is neither a regular file
    // nor a directory (a FIFO, a device, a socket), which is refused
    // without waiting for a writer or reading from it.
    virtual kel_opened_template open_regular_template(const char* path);
    // Whether its calls may be made from several threads at once, as a
    // long page's writes are made from a thread of its own.
    virtual bool callable_from_any_thread() const { return false; }
    // The same for a template whose status the caller took by its path
    // earlier in the run, which is given as the opened file's own instead
    // of being taken again.
    virtual kel_opened_template open_template_as(const char* path, const struct stat& known) {
        (void)known;
        return open_template(path);
    }
    // The status of the file at path, following links, as stat(2) gives it;
    // false with errno set when there is none.
    virtual bool take_status(const char* path, struct stat& status) = 0;
    // Opens path for writing; empty with errno set when it cannot.
    virtual kel_opened_page open_page(const char* path, kel_page_opening how) = 0;
    // Opens a file without a name in the directory open at directory, for
    // writing, as open(2) with O_TMPFILE does; invalid with errno set when
    // it cannot, EOPNOTSUPP where the file system has no such files.
    virtual unique_fd open_unnamed(int directory) = 0;

    // The names in the directory at path but "." and "..", in the order its
    // listing gives them, in names; false with errno set when it cannot be
    // opened. An entry the listing could not read ends it.
    virtual bool list_names(const char* path, std::vector<std::string>& names) = 0;
    // The status of the file at path itself, a link's own, as lstat(2)
    // gives it; false with errno set.
    virtual bool take_link_status(const char* path, struct stat& status) = 0;
    // The target of the symbolic link at path, at most PATH_MAX bytes of
    // it; false with errno set, EINVAL when path is no link.
    virtual bool read_link(const char* path, std::string& target) = 0;
    // Creates every directory along path, as mkdir_p does; false with errno set.
    virtual bool make_directories(const char* path) = 0;
    // Opens the directory at path to name files in it (O_PATH), invalid
    // with errno set when it cannot.
    virtual unique_fd open_directory(const char* path) = 0;
    // Opens the file at path for writing as it is, neither created nor
    // emptied, for a pipe, a device or a terminal: without waiting, so that
    // a named pipe that no process reads fails at once with ENXIO, and then
    // made to wait on its writes as a pipe's do. Invalid with errno set.
    virtual unique_fd open_in_place(const char* path) = 0;
    // Creates the file name in the directory open at directory for writing;
    // fails with EEXIST when anything is there.
    virtual unique_fd create_at(int directory, const char* name) = 0;
    // Gives the unnamed file open at fd (open_unnamed) the name in the
    // directory open at directory; fails with EEXIST when the name is taken.
    virtual bool link_unnamed(int fd, int directory, const char* name) = 0;
    // Renames from to to, both in the directory open at directory, over
    // whatever to is; false with errno set.
    virtual bool rename_at(int directory, const char* from, const char* to) = 0;
    // Removes the name in the directory open at directory; false with errno set.
    virtual bool remove_at(int directory, const char* name) = 0;

    // The calls on a file open through this object, or on any other
    // descriptor of the process, such as standard error. A read or a write
    // is made again while a signal interrupts it.

    // The status of the open file, as fstat(2) gives it; false with errno set.
    virtual bool status_of(int fd, struct stat& status) = 0;
    // Cuts the file, or lengthens it, to length bytes, as ftruncate(2)
    // does; false with errno set.
    virtual bool cut(int fd, off_t length) = 0;
    // Reads at most size bytes at offset, leaving the file's position as it
    // is, as one pread(2): fewer at the end, 0 past it, -1 with errno set.
    virtual ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) = 0;
    // Reads at most size bytes from the file's position, as one read(2),
    // for a pipe or a device that cannot be read at an offset.
    virtual ssize_t read_on(int fd, void* buffer, std::size_t size) = 0;
    // Writes all of data, on through short writes, as write_all does.
    virtual write_outcome write_all(int fd, const void* data, std::size_t size) = 0;
    // Writes first and then second, gathered, as write_both does.
    virtual write_outcome write_both(int fd, std::string_view first, std::string_view second) = 0;
};

// The operating system's files. It holds no state of its own.
kel_file_system& kel_operating_system_files();
