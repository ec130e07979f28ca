#include "read_block.h"

#include <sys/mman.h>

kel_read_block::kel_read_block(std::size_t size) {
    const bool huge = size >= KEL_HUGE_PAGE_SIZE;
    const std::align_val_t alignment{huge ? KEL_HUGE_PAGE_SIZE : alignof(std::max_align_t)};
    bytes_ = {static_cast<unsigned char*>(::operator new(size, alignment)), release{alignment}};
    // Only a hint: a kernel without huge pages leaves the block as it is.
    if (huge) ::madvise(bytes_.get(), size / KEL_HUGE_PAGE_SIZE * KEL_HUGE_PAGE_SIZE, MADV_HUGEPAGE);
}
