// Memory for the variable table's large arrays, which lookups visit at
// random: blocks of some megabytes are aligned to huge pages and advised to be
// backed by them, which spares a miss of the address translation on top of
// each miss of the cache. Smaller blocks are aligned to cache lines only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <sys/mman.h>

template <typename T>
struct kel_large_block_allocator {
    using value_type = T;

    kel_large_block_allocator() = default;
    template <typename U>
    explicit kel_large_block_allocator(const kel_large_block_allocator<U>&) {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        void* block = ::operator new(bytes, alignment(bytes));
        // Only a hint: a kernel without huge pages leaves the block as it is.
        if (is_large(bytes)) ::madvise(block, bytes / huge_page * huge_page, MADV_HUGEPAGE);
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count) { ::operator delete(block, alignment(count * sizeof(T))); }

    friend bool operator==(const kel_large_block_allocator&, const kel_large_block_allocator&) { return true; }

private:
    static constexpr std::size_t cache_line = 64;
    static constexpr std::size_t huge_page = 2 * 1024 * 1024;

    static bool is_large(std::size_t bytes) { return bytes >= 2 * huge_page; }
    static std::align_val_t alignment(std::size_t bytes) {
        return std::align_val_t{is_large(bytes) ? huge_page : std::max(cache_line, alignof(T))};
    }
};
