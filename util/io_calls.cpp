/*
 * Wraps the raw calls in loops that share one retry test, made_again, which reads errno and so
 * must come straight after the call. The writers go on until nothing is left and return the bytes
 * out with an errno; the readers stop at the first result that is not retried, so a short count or
 * 0 reaches the caller.
 */
#include "io_calls.h"

#include <algorithm>
#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

#include "stop_signals.h"

namespace {

// A call that a signal interrupted is made again, but for the signal that
// asks the program to stop: the caller is then to notice the stop.
bool made_again(ssize_t result) { return result < 0 && errno == EINTR && !kel_stop_requested(); }

}  // namespace

write_outcome write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t put = ::write(fd, bytes + written, size - written);
        if (made_again(put)) continue;
        // A put of 0 sets no errno, so whatever errno holds is stale and EIO is reported instead.
        if (put <= 0) return {written, put < 0 && errno != 0 ? errno : EIO};
        written += static_cast<std::size_t>(put);
    }
    return {written, 0};
}

write_outcome write_both(int fd, std::string_view first, std::string_view second) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<char*>(second.data()), second.size()}};
    std::size_t written = 0;
    while (parts[0].iov_len + parts[1].iov_len > 0) {
        const ssize_t put = ::writev(fd, parts, 2);
        if (made_again(put)) continue;
        if (put <= 0) return {written, put < 0 && errno != 0 ? errno : EIO};
        auto left = static_cast<std::size_t>(put);
        written += left;
        // Takes a short write off the front: with parts of 5 and 10 bytes and 8 put, the first
        // loses 5 and the second 3, leaving 0 and 7.
        for (iovec& part : parts) {
            const std::size_t taken = std::min(left, part.iov_len);
            part.iov_base = static_cast<char*>(part.iov_base) + taken;
            part.iov_len -= taken;
            left -= taken;
        }
    }
    return {written, 0};
}

ssize_t read_some(int fd, void* buffer, std::size_t size) {
    ssize_t got;
    do got = ::read(fd, buffer, size);
    while (made_again(got));
    return got;
}

ssize_t pread_some(int fd, void* buffer, std::size_t size, off_t offset) {
    ssize_t got;
    do got = ::pread(fd, buffer, size, offset);
    while (made_again(got));
    return got;
}
