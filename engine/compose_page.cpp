#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fopenmkdir.h"
#include "same_file.h"
#include "tape.h"

namespace {

// Opening the destination empties it, so a destination that is the source
// itself would lose the template before it is read.
bool is_source_itself(const char* source_path, const char* destination_path) {
    struct stat destination {};
    return ::stat(destination_path, &destination) == 0 && S_ISREG(destination.st_mode) &&
           same_file(source_path, destination_path);
}

void report_source_itself(const char* source_path, const char* destination_path) {
    std::fprintf(stderr, "[tape] kel_compose_page: %s is the source file %s itself; not overwriting it\n",
                 destination_path, source_path);
}

bool same_identity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The destination as fopen_mkdir(path, "w") would leave it, or empty when it
// is the source. Opening it before emptying it lets one status of each open
// file tell whether both are one file, where a check by name would look the
// destination up in its directory once more.
file_ptr open_destination(const char* source_path, const char* destination_path, std::FILE* source) {
    const int fd = ::open(destination_path, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        if (is_source_itself(source_path, destination_path)) {
            report_source_itself(source_path, destination_path);
            return nullptr;
        }
        return fopen_mkdir(destination_path, "w");
    }
    file_ptr destination{::fdopen(fd, "w")};
    if (!destination) {
        ::close(fd);
        return nullptr;
    }
    struct stat written {}, read {};
    if (::fstat(fd, &written) != 0 || !S_ISREG(written.st_mode)) return destination;
    if (source != nullptr && ::fstat(::fileno(source), &read) == 0 && same_identity(written, read)) {
        report_source_itself(source_path, destination_path);
        return nullptr;
    }
    if (written.st_size > 0 && ::ftruncate(fd, 0) != 0) return nullptr;
    return destination;
}

}  // namespace

int kel_compose_page(const char* source_path, const char* destination_path) {
    // The source is opened first only to know it; as before, a missing source
    // still leaves an empty destination behind.
    file_ptr source{std::fopen(source_path, "r")};
    file_ptr destination = open_destination(source_path, destination_path, source.get());
    if (!destination) return -1;
    // A missing source named as its own destination has just been created.
    if (!source) source.reset(std::fopen(source_path, "r"));
    if (!source) return -1;

    int read_error, write_error;
    {
        kel_in_stream in(std::move(source));
        kel_out_stream out(kel_sink::file, destination.get());
        kel_compose_stream(in, out);
        out.flush();
        read_error = in.read_error();
        write_error = out.write_error();
    }
    if (write_error == 0 && !close_file(destination)) write_error = errno;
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
