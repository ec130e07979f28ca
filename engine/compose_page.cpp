#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "fopenmkdir.h"
#include "same_file.h"
#include "unique_fd.h"
#include "tape.h"

namespace {

void report_source_itself(const char* source_path, const char* destination_path) {
    std::fprintf(stderr, "[tape] kel_compose_page: %s is the source file %s itself; not overwriting it\n",
                 destination_path, source_path);
}

// An open file and its status, when taking that worked.
struct opened {
    file_ptr file;
    std::optional<struct stat> status;
};

// The destination: a descriptor written without a C stream, or, when the
// destination's directories had to be made, a C stream; and its status,
// unless it was created just now.
struct destination_file {
    unique_fd fd;
    file_ptr file;
    std::optional<struct stat> status;
    bool created = false;
    std::uint64_t old_bytes = 0;  // of an earlier version, still in the file
    explicit operator bool() const { return fd || file != nullptr; }
    // Empties a page that will not be written after all, as opening it
    // for writing would have.
    void drop_old_bytes() {
        if (old_bytes > 0 && ::ftruncate(fd.get(), 0) == 0) old_bytes = 0;
    }
    // Closes it; true when everything written reached the file.
    bool close() { return file ? close_file(file) : fd.close(); }
};

std::optional<struct stat> status_of(std::FILE* file) {
    struct stat status {};
    if (file == nullptr || ::fstat(::fileno(file), &status) != 0) return std::nullopt;
    return status;
}

// Whether the last destination was there before: a site is mostly composed
// either into an empty directory or over the pages of the last run.
bool destinations_exist = false;

// A destination that was not there is created as an empty file that cannot
// be the source, whose status is then never needed.
unique_fd create_destination(const char* destination_path) {
    if (destinations_exist) return {};
    unique_fd fd{::open(destination_path, O_WRONLY | O_CREAT | O_EXCL, 0666)};
    destinations_exist = !fd && errno == EEXIST;
    return fd;
}

// The destination, to be left as fopen_mkdir(path, "w") and the writes would
// leave it, or none when it is the source. Opening it before emptying it lets
// one status of each open file tell whether both are one file, where a check
// by name would look the destination up in its directory once more. An old
// page is not emptied here: its stream writes over it and cuts off what is
// left of it.
destination_file open_destination(const char* source_path, const char* destination_path, const opened& source) {
    if (unique_fd created = create_destination(destination_path))
        return {std::move(created), nullptr, std::nullopt, true};
    unique_fd fd{::open(destination_path, O_WRONLY | O_CREAT, 0666)};
    if (!fd) {
        if (overwrites_source(source_path, destination_path)) {
            report_source_itself(source_path, destination_path);
            return {};
        }
        file_ptr file = fopen_mkdir(destination_path, "w");
        std::optional<struct stat> status = status_of(file.get());
        return {unique_fd{}, std::move(file), status};
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return {std::move(fd), nullptr, std::nullopt};
    if (!S_ISREG(status.st_mode)) return {std::move(fd), nullptr, status};
    if (source.status && identity_of(status) == identity_of(*source.status)) {
        report_source_itself(source_path, destination_path);
        return {};
    }
    if (status.st_size == 0) destinations_exist = false;
    return {std::move(fd), nullptr, status, false, static_cast<std::uint64_t>(status.st_size)};
}

kel_out_stream stream_into(const destination_file& destination) {
    if (destination.created) return kel_out_stream(destination.fd.get(), kel_created_file{});
    const struct stat* status = destination.status ? &*destination.status : nullptr;
    if (!destination.file) return kel_out_stream(destination.fd.get(), status, destination.old_bytes);
    return status != nullptr ? kel_out_stream(destination.file.get(), *status)
                             : kel_out_stream(kel_sink::file, destination.file.get());
}

opened open_source(const char* source_path) {
    file_ptr file{std::fopen(source_path, "r")};
    std::optional<struct stat> status = status_of(file.get());
    return {std::move(file), status};
}

}  // namespace

int kel_compose_page(const char* source_path, const char* destination_path) {
    // The source is opened first so that its status can tell whether the
    // destination is the source. A missing source still leaves an empty
    // destination behind, as for any page whose source cannot be opened.
    const std::uint64_t source_open_since = kel_created_files();
    opened source = open_source(source_path);
    destination_file destination = open_destination(source_path, destination_path, source);
    if (!destination) return -1;
    // A missing source named as its own destination has just been created.
    const bool reopened = !source.file;
    if (reopened) source = open_source(source_path);
    if (!source.file) {
        destination.drop_old_bytes();
        return -1;
    }

    int read_error, write_error;
    {
        kel_in_stream in(std::move(source.file));
        if (source.status) in.assume_status(*source.status);
        if (!reopened) in.open_since(source_open_since);
        kel_out_stream out = stream_into(destination);
        kel_compose_stream(in, out);
        out.flush();
        read_error = in.read_error();
        write_error = out.write_error();
    }
    if (write_error == 0 && !destination.close()) write_error = errno;
    if (read_error != 0) {
        std::fprintf(stderr, "[tape] kel_compose_page: could not read %s: %s\n", source_path,
                     std::strerror(read_error));
        return -1;
    }
    if (write_error != 0) {
        std::fprintf(stderr, "[tape] kel_compose_page: could not write %s: %s\n", destination_path,
                     std::strerror(write_error));
        return -1;
    }
    return 0;
}
