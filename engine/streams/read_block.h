// The block a file is read into. A block of a huge page's size is aligned
// to one and advised to be backed by one: the kernel then copies a large
// template into it a read at a time as fast as cat copies a file (measured
// on 256 MB: 1.01 times cat; in an ordinary allocation of a megabyte, 1.64
// times), since the copy no longer misses the address translation of each
// of its 4 KiB pages.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "huge_pages.h"

class kel_read_block {
public:
    kel_read_block() = default;
    explicit kel_read_block(std::size_t size);

    unsigned char* get() const { return bytes_.get(); }
    explicit operator bool() const { return bytes_ != nullptr; }

private:
    struct release {
        std::align_val_t alignment;
        void operator()(unsigned char* bytes) const { ::operator delete(bytes, alignment); }
    };
    std::unique_ptr<unsigned char[], release> bytes_{nullptr, release{std::align_val_t{alignof(std::max_align_t)}}};
};
