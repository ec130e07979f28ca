#include "bundle_output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Parts at least this large go file to file inside the kernel; below it
// the extra system calls cost more than the copy they save.
constexpr std::size_t kernel_copy_threshold = std::size_t{1} << 16;

}  // namespace

bundle_output::bundle_output(int fd, bool regular) : fd_(fd), regular_(regular), buffer_(capacity) {}

bundle_output::~bundle_output() = default;

void bundle_output::flush() {
    const char* bytes = buffer_.get();
    std::size_t left = used_;
    used_ = 0;
    while (error_ == 0 && left > 0) {
        const ssize_t put = ::write(fd_, bytes, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error_ = put < 0 ? errno : EIO;
            return;
        }
        bytes += put;
        left -= static_cast<std::size_t>(put);
    }
}

void bundle_output::append(std::string_view bytes) {
    while (bytes.size() > room()) {
        const std::size_t part = room();
        std::memcpy(buffer_.get() + used_, bytes.data(), part);
        used_ += part;
        bytes.remove_prefix(part);
        flush();
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

// Reads into the free end of the buffer until the part ends.
bool bundle_output::read_into_buffer(int part_fd) {
    for (;;) {
        if (room() == 0) flush();
        const ssize_t got = ::read(part_fd, buffer_.get() + used_, room());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        used_ += static_cast<std::size_t>(got);
    }
}

// True when the kernel copied the whole part; false when it could not,
// and then whatever it did not copy is still to be read the ordinary way.
bool bundle_output::copy_in_kernel(int part_fd) {
    flush();
    if (error_ != 0) return false;
    for (;;) {
        const ssize_t copied = ::copy_file_range(part_fd, nullptr, fd_, nullptr, std::size_t{1} << 30, 0);
        if (copied == 0) return true;
        if (copied < 0) return false;
    }
}

bool bundle_output::append_file(int part_fd, bool part_regular, std::size_t size) {
    if (regular_ && part_regular && size >= kernel_copy_threshold && copy_in_kernel(part_fd)) return true;
    // A part that failed in the kernel copy fails again here, where a
    // failed read can be told from a failed write.
    return read_into_buffer(part_fd);
}

int bundle_output::finish() {
    flush();
    return error_;
}
