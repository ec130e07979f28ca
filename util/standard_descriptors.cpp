#include "standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Where /dev/null is missing (a bare chroot), the root directory holds the
// place: reading or writing it fails, which is all a placeholder must do.
int open_placeholder(int flags) {
    const int fd = ::open("/dev/null", flags);
    if (fd >= 0) return fd;
    return ::open("/", O_RDONLY | O_DIRECTORY);
}

bool fill(int wanted, int flags) {
    const int fd = open_placeholder(flags);
    if (fd < 0) return false;
    // The lowest free number is the one wanted as long as the lower ones are
    // open, which holds when they are filled in order; dup2 is for the rest.
    if (fd == wanted) return true;
    const bool placed = ::dup2(fd, wanted) == wanted;
    ::close(fd);
    return placed;
}

}  // namespace

bool open_standard_descriptors() {
    constexpr int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int fd = 0; fd < 3; ++fd) {
        if (is_closed(fd) && !fill(fd, modes[fd])) return false;
    }
    return true;
}
