// Reads and writes on descriptors as every loop of the tools wants them: a
// call that a signal interrupts is made again (but for a signal that asks
// the program to stop, see stop_signals.h), and a write goes on until every
// byte is out or the system says why not.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

// What write_all did: how many bytes went out, and the errno that stopped
// it, or 0 when all of them did.
struct write_outcome {
    std::size_t written;
    int error;
};

// Writes size bytes of data to fd. A write that takes nothing counts as an
// I/O error, so that the loop always ends.
write_outcome write_all(int fd, const void* data, std::size_t size);
// Writes first and then second as write_all would write them one after the
// other, but gathered into as few writev(2) calls as the system takes, so
// that neither has to be copied next to the other first.
write_outcome write_both(int fd, std::string_view first, std::string_view second);

// One read(2) or pread(2), made again while a signal interrupts it, but
// for a stop.
ssize_t read_some(int fd, void* buffer, std::size_t size);
ssize_t pread_some(int fd, void* buffer, std::size_t size, off_t offset);
