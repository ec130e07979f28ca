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
#include "run_templates.h"
#include "tape.h"

namespace {

void report_source_itself(const char* source_path, const char* destination_path) {
    std::fprintf(stderr, "[tape] kel_compose_page: %s is the source file %s itself; not overwriting it\n",
                 destination_path, source_path);
}

void report_run_template(const std::string& template_path, const char* destination_path) {
    std::fprintf(stderr, "[tape] kel_compose_page: %s is the template %s of this run; not overwriting it\n",
                 destination_path, template_path.c_str());
}

void report_write_error(const char* destination_path, int error) {
    std::fprintf(stderr, "[tape] kel_compose_page: could not write %s: %s\n", destination_path,
                 std::strerror(error));
}

// An open file and its status, when taking that worked.
struct opened {
    file_ptr file;
    std::optional<struct stat> status;
};

// The destination, opened and emptied: a descriptor written without a C
// stream, or, when the destination's directories had to be made, a C
// stream; and its status, unless it was created just now.
struct destination_file {
    unique_fd fd;
    file_ptr file;
    std::optional<struct stat> status;
    bool created = false;
    explicit operator bool() const { return fd || file != nullptr; }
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

// The source's identity, taken by its path before the destination is
// opened: a missing source that is the destination itself is created by that.
std::optional<file_identity> identity_at(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) return std::nullopt;
    return identity_of(status);
}

// True when the open regular file must not be emptied: it is the source,
// or another template of the run.
bool refuse_to_empty(const char* source_path, const std::optional<file_identity>& source,
                     const char* destination_path, const struct stat& status, const kel_run_templates* run) {
    if (source == identity_of(status)) {
        report_source_itself(source_path, destination_path);
        return true;
    }
    if (const std::string* other = run != nullptr ? run->template_at(identity_of(status)) : nullptr) {
        report_run_template(*other, destination_path);
        return true;
    }
    return false;
}

// The destination, left as fopen_mkdir(path, "w") would leave it, before
// the source is opened; or none when it is the source or another template
// of the run. It is opened before it is emptied, so that the open file's
// own status tells what it is, however the path leads there. An old page is
// emptied at once: a page that a kill cuts short is then visibly short,
// never its new beginning over its old end.
destination_file open_destination(const char* source_path, const char* destination_path,
                                  const kel_run_templates* run) {
    if (unique_fd created = create_destination(destination_path))
        return {std::move(created), nullptr, std::nullopt, true};
    const std::optional<file_identity> source = identity_at(source_path);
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
    // Devices and pipes are written as they are.
    if (!S_ISREG(status.st_mode)) return {std::move(fd), nullptr, status};
    if (refuse_to_empty(source_path, source, destination_path, status, run)) return {};
    if (status.st_size == 0) {
        destinations_exist = false;
    } else if (::ftruncate(fd.get(), 0) != 0) {
        report_write_error(destination_path, errno);
        return {};
    }
    status.st_size = 0;
    return {std::move(fd), nullptr, status};
}

kel_out_stream stream_into(const destination_file& destination) {
    if (destination.created) return kel_out_stream(destination.fd.get(), kel_created_file{});
    const struct stat* status = destination.status ? &*destination.status : nullptr;
    if (!destination.file) return kel_out_stream(destination.fd.get(), status);
    return status != nullptr ? kel_out_stream(destination.file.get(), *status)
                             : kel_out_stream(kel_sink::file, destination.file.get());
}

opened open_source(const char* source_path) {
    file_ptr file{std::fopen(source_path, "r")};
    std::optional<struct stat> status = status_of(file.get());
    return {std::move(file), status};
}

}  // namespace

int kel_compose_page(const char* source_path, const char* destination_path, const kel_run_templates* run) {
    const std::uint64_t created_before = kel_created_files();
    destination_file destination = open_destination(source_path, destination_path, run);
    if (!destination) return -1;
    // A source that cannot be opened leaves the destination empty.
    opened source = open_source(source_path);
    if (!source.file) return -1;

    int read_error, write_error;
    {
        kel_in_stream in(std::move(source.file));
        if (source.status) in.assume_status(*source.status);
        // Only a source without bytes can be the destination created empty
        // just before, which this page then writes into.
        const bool may_be_destination = !source.status || source.status->st_size == 0;
        in.open_since(destination.created && may_be_destination ? kel_open_since_unknown : created_before);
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
        report_write_error(destination_path, write_error);
        return -1;
    }
    return 0;
}
