#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "fopenmkdir.h"
#include "same_file.h"
#include "tape.h"

namespace {

void report_source_itself(const char* source_path, const char* destination_path) {
    std::fprintf(stderr, "[tape] kel_compose_page: %s is the source file %s itself; not overwriting it\n",
                 destination_path, source_path);
}

bool same_identity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// An open file and its status, when taking that worked.
struct opened {
    file_ptr file;
    std::optional<struct stat> status;
};

std::optional<struct stat> status_of(std::FILE* file) {
    struct stat status {};
    if (file == nullptr || ::fstat(::fileno(file), &status) != 0) return std::nullopt;
    return status;
}

// The destination as fopen_mkdir(path, "w") would leave it, or none when it
// is the source. Opening it before emptying it lets one status of each open
// file tell whether both are one file, where a check by name would look the
// destination up in its directory once more.
opened open_destination(const char* source_path, const char* destination_path, const opened& source) {
    const int fd = ::open(destination_path, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        if (overwrites_source(source_path, destination_path)) {
            report_source_itself(source_path, destination_path);
            return {};
        }
        file_ptr file = fopen_mkdir(destination_path, "w");
        std::optional<struct stat> status = status_of(file.get());
        return {std::move(file), status};
    }
    file_ptr file{::fdopen(fd, "w")};
    if (!file) {
        ::close(fd);
        return {};
    }
    std::optional<struct stat> written = status_of(file.get());
    if (!written || !S_ISREG(written->st_mode)) return {std::move(file), written};
    if (source.status && same_identity(*written, *source.status)) {
        report_source_itself(source_path, destination_path);
        return {};
    }
    if (written->st_size > 0) {
        if (::ftruncate(fd, 0) != 0) return {};
        written->st_size = 0;
    }
    return {std::move(file), written};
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
    opened source = open_source(source_path);
    opened destination = open_destination(source_path, destination_path, source);
    if (!destination.file) return -1;
    // A missing source named as its own destination has just been created.
    if (!source.file) source = open_source(source_path);
    if (!source.file) return -1;

    int read_error, write_error;
    {
        kel_in_stream in(std::move(source.file));
        if (source.status) in.assume_status(*source.status);
        kel_out_stream out = destination.status ? kel_out_stream(destination.file.get(), *destination.status)
                                                : kel_out_stream(kel_sink::file, destination.file.get());
        kel_compose_stream(in, out);
        out.flush();
        read_error = in.read_error();
        write_error = out.write_error();
    }
    if (write_error == 0 && !close_file(destination.file)) write_error = errno;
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
