// Blocks backed by huge pages: a block aligned to a huge page and advised to
// be backed by them spares the misses of the address translation that a
// walk over its 4 KiB pages would take.
#pragma once

#include <cstddef>
#include <sys/mman.h>

inline constexpr std::size_t KEL_HUGE_PAGE_SIZE = std::size_t{2} << 20;

// Advises the whole huge pages of a block aligned to one. Only a hint: a
// kernel without huge pages leaves the block as it is.
inline void kel_advise_huge_pages(void* block, std::size_t bytes) {
    ::madvise(block, bytes / KEL_HUGE_PAGE_SIZE * KEL_HUGE_PAGE_SIZE, MADV_HUGEPAGE);
}
