#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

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

}  // namespace

int kel_compose_page(const char* source_path, const char* destination_path) {
    if (is_source_itself(source_path, destination_path)) {
        std::fprintf(stderr, "[tape] kel_compose_page: %s is the source file %s itself; not overwriting it\n",
                     destination_path, source_path);
        return -1;
    }
    file_ptr destination = fopen_mkdir(destination_path, "w");
    if (!destination) return -1;
    file_ptr source{std::fopen(source_path, "r")};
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
