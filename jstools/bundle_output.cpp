#include "bundle_output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "io_calls.h"

bundle_output::bundle_output(int fd) : fd_(fd), buffer_(capacity) {}

// After a failed write the bytes are dropped; the first error is kept.
void bundle_output::flush() {
    const std::size_t count = used_;
    used_ = 0;
    if (error_ == 0 && count > 0) error_ = write_all(fd_, buffer_.get(), count).error;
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
        const ssize_t got = read_some(part_fd, buffer_.get() + used_, room());
        if (got == 0) return true;
        if (got < 0) return false;
        used_ += static_cast<std::size_t>(got);
    }
}

int bundle_output::finish() {
    flush();
    return error_;
}
