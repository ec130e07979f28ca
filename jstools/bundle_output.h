// The bundle's bytes on their way to its file: one large buffer over the
// file descriptor, filled straight by read(2) from each part, and for large
// parts of a regular bundle a copy inside the kernel that skips the buffer.
#pragma once

#include <cstddef>
#include <string_view>

#include "page_buffer.h"

class bundle_output {
public:
    // fd is the bundle's descriptor; regular tells whether the kernel may
    // copy file to file into it.
    bundle_output(int fd, bool regular);
    ~bundle_output();
    bundle_output(const bundle_output&) = delete;
    bundle_output& operator=(const bundle_output&) = delete;

    void append(std::string_view bytes);
    // Copies everything readable from part_fd, a file of size bytes (0 when
    // unknown). Returns false, with errno set, when reading it failed.
    bool append_file(int part_fd, bool part_regular, std::size_t size);
    // Writes out what is buffered. Returns the errno of the first failed
    // write, 0 when every write succeeded.
    int finish();

private:
    bool copy_in_kernel(int part_fd);
    bool read_into_buffer(int part_fd);
    void flush();
    std::size_t room() const { return capacity - used_; }

    static constexpr std::size_t capacity = std::size_t{1} << 18;

    int fd_;
    bool regular_;
    page_buffer<char> buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
};
