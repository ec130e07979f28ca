// The bundle's bytes on their way to its file: one large buffer over the
// file descriptor, filled straight by read(2) from each part, so that a part
// costs no copy of its own and a small one no write of its own.
//
// (A file-to-file copy inside the kernel, copy_file_range, was measured
// slower than this on ext4: about 1.4 times the time of cat on 250 MB.)
#pragma once

#include <cstddef>
#include <string_view>

#include "page_buffer.h"

class bundle_output {
public:
    explicit bundle_output(int fd);

    void append(std::string_view bytes);
    // Copies everything readable from part_fd. Returns false, with errno
    // set, when reading it failed.
    bool append_file(int part_fd);
    // Writes out what is buffered. Returns the errno of the first failed
    // write, 0 when every write succeeded.
    int finish();

private:
    void flush();
    std::size_t room() const { return capacity - used_; }

    static constexpr std::size_t capacity = std::size_t{1} << 18;

    int fd_;
    page_buffer<char> buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
};
