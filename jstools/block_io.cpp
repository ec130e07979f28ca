/*
 * Moves blocks of bytes between memory and a descriptor, C stream or string, keeping the first
 * error so that later calls do nothing.
 */
#include "block_io.h"

#include <cerrno>
#include <unistd.h>

#include "io_calls.h"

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
            // A count of 0 means either the end or a failure; only ferror tells them apart.
            if (std::ferror(stream_)) error_ = errno_or_io();
        }
    } else {
        // At offsets, total_ is also the file position: a source starting at 4096 that reads 100
        // bytes reads next from 4196.
        const ssize_t got = at_offsets_ ? pread_some(fd_, buffer, size, static_cast<off_t>(total_))
                                        : read_some(fd_, buffer, size);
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
    if (text_ != nullptr) {
        text_->append(static_cast<const char*>(data), size);
        return;
    }
    if (stream_ != nullptr) {
        errno = 0;
        if (std::fwrite(data, 1, size, stream_) != size) error_ = errno_or_io();
        return;
    }
    error_ = write_all(fd_, data, size).error;
}
