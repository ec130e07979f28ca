// minify_js: the minifier over two files, with every failure reported.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "fopenmkdir.h"
#include "jsmin.h"
#include "same_file.h"
#include "unique_fd.h"

namespace {

void report_stream_error(const char* what, const char* path, int error_number) {
    std::fprintf(stderr, "[jsmin] minify_js: could not %s %s: %s\n", what, path, std::strerror(error_number));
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
    block_source in(source.get());
    block_sink out(fileno(destination.get()));
    int status = 0;
    if (const char* message = jsmin_blocks(in, out).message) {
        std::fprintf(stderr, "JSMIN Error: %s\n", message);
        status = 1;
    }
    // A failed read looks like the end of input to the minifier.
    if (in.error() != 0) {
        report_stream_error("read", source_path, in.error());
        status = 1;
    }
    const int write_errno = out.error();
    if (!close_file(destination) || write_errno != 0) {
        report_stream_error("write", destination_path, write_errno != 0 ? write_errno : errno);
        status = 1;
    }
    return status;
}
