// Memory for the variable table's large arrays, which lookups visit at
// random: blocks of some megabytes are aligned to huge pages, so that a
// kernel that backs memory with huge pages of its own accord can back all
// of them; smaller blocks are aligned to cache lines only. They are not
// advised to be backed by huge pages: where the kernel then makes one at
// the first touch (compacting memory to find it), a table that grows by a
// million names took twice the time it takes in ordinary pages, while its
// lookups, even in random order, gained at most a tenth (bench/README.md).
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>

#include "huge_pages.h"

template <typename T>
struct kel_large_block_allocator {
    using value_type = T;

    kel_large_block_allocator() = default;
    template <typename U>
    explicit kel_large_block_allocator(const kel_large_block_allocator<U>&) {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        return static_cast<T*>(::operator new(bytes, alignment(bytes)));
    }

    void deallocate(T* block, std::size_t count) { ::operator delete(block, alignment(count * sizeof(T))); }

    friend bool operator==(const kel_large_block_allocator&, const kel_large_block_allocator&) { return true; }

private:
    static constexpr std::size_t cache_line = 64;
    static bool is_large(std::size_t bytes) { return bytes >= 2 * KEL_HUGE_PAGE_SIZE; }
    static std::align_val_t alignment(std::size_t bytes) {
        return std::align_val_t{is_large(bytes) ? KEL_HUGE_PAGE_SIZE : std::max(cache_line, alignof(T))};
    }
};
