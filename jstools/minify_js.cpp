// minify_js: the minifier over two files, with every failure reported.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include "fopenmkdir.h"
#include "jsmin.h"
#include "jsmin_parallel.h"
#include "same_file.h"
#include "unique_fd.h"

namespace {

void report_stream_error(const char* what, const char* path, int error_number) {
    std::fprintf(stderr, "[jsmin] minify_js: could not %s %s: %s\n", what, path, std::strerror(error_number));
}

// Whether the process's memory is limited, where the few megabytes the
// threads need beside the one pass's buffers might not be there.
bool memory_limited() {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
}

// A large regular file on a machine with cores to spare and memory without
// a limit is minified on several threads; false, with nothing written,
// where it is not.
bool minified_in_parallel(int fd, block_sink& out, int& read_error, const char*& message) {
    constexpr std::uint64_t least_chunks = 4;
    const jsmin_parallel_sizes sizes;
    struct stat status {};
    if (std::thread::hardware_concurrency() < 2 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) < least_chunks * sizes.chunk || memory_limited())
        return false;
    try {
        message = jsmin_in_parallel(fd, static_cast<std::uint64_t>(status.st_size), out, read_error, sizes).message;
    } catch (const std::system_error&) {
        return false;  // no thread to be had: they start before anything is written
    } catch (const std::bad_alloc&) {
        return false;  // nor the blocks, made before too
    }
    return true;
}

}  // namespace

int minify_js(const char* source_path, const char* destination_path) {
    if (overwrites_source(source_path, destination_path)) {
        std::fprintf(stderr, "[jsmin] minify_js: %s is the source file %s itself; not overwriting it\n",
                     destination_path, source_path);
        return 1;
    }
    file_ptr destination = fopen_mkdir(destination_path, "w");
    if (!destination) {
        std::fprintf(stderr, "[jsmin] minify_js: cannot create %s: %s\n", destination_path, std::strerror(errno));
        return 1;
    }
    const unique_fd source{::open(source_path, O_RDONLY | O_CLOEXEC)};
    if (!source) {
        std::fprintf(stderr, "[jsmin] minify_js: cannot open %s: %s\n", source_path, std::strerror(errno));
        return 1;
    }
    ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The destination stream only creates and closes the file; the bytes go
    // straight to its descriptor, past the stream's small buffer.
    block_sink out(fileno(destination.get()));
    int read_error = 0;
    const char* message = nullptr;
    if (!minified_in_parallel(source.get(), out, read_error, message)) {
        block_source in(source.get());
        message = jsmin_blocks(in, out).message;
        read_error = in.error();
    }
    int status = 0;
    if (message != nullptr) {
        std::fprintf(stderr, "JSMIN Error: %s\n", message);
        status = 1;
    }
    // A failed read looks like the end of input to the minifier.
    if (read_error != 0) {
        report_stream_error("read", source_path, read_error);
        status = 1;
    }
    const int write_errno = out.error();
    if (!close_file(destination) || write_errno != 0) {
        report_stream_error("write", destination_path, write_errno != 0 ? write_errno : errno);
        status = 1;
    }
    return status;
}
