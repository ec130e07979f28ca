#include "bundle_output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

bundle_output::bundle_output(int fd) : fd_(fd), buffer_(capacity) {}

// After a failed write the bytes are dropped; the first error is kept.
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
bool bundle_output::append_file(int part_fd) {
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

int bundle_output::finish() {
    flush();
    return error_;
}
