#include "block_io.h"

#include <cerrno>
#include <unistd.h>

namespace {

// A failure that sets no errno still has to read as a failure.
int errno_or_io() { return errno != 0 ? errno : EIO; }

}  // namespace

std::size_t block_source::read(void* buffer, std::size_t size) {
    if (ended_ || size == 0) return 0;
    std::size_t n = 0;
    if (stream_ != nullptr) {
        errno = 0;
        n = std::fread(buffer, 1, size, stream_);
        if (n == 0) {
            ended_ = true;
            if (std::ferror(stream_)) error_ = errno_or_io();
        }
    } else {
        ssize_t got;
        do got = ::read(fd_, buffer, size);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            ended_ = true;
            if (got < 0) error_ = errno_or_io();
            return 0;
        }
        n = static_cast<std::size_t>(got);
    }
    total_ += n;
    return n;
}

void block_sink::write(const void* data, std::size_t size) {
    if (error_ != 0) return;
    if (stream_ != nullptr) {
        errno = 0;
        if (std::fwrite(data, 1, size, stream_) != size) error_ = errno_or_io();
        return;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd_, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error_ = put < 0 ? errno_or_io() : EIO;
            return;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}
