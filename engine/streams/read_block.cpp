/*
 * Aligns a block by its size and keeps that alignment in the deleter, since delete needs the same
 * one.
 */
#include "read_block.h"

kel_read_block::kel_read_block(std::size_t size) {
    const bool huge = size >= KEL_HUGE_PAGE_SIZE;
    const std::align_val_t alignment{huge ? KEL_HUGE_PAGE_SIZE : alignof(std::max_align_t)};
    bytes_ = {static_cast<unsigned char*>(::operator new(size, alignment)), release{alignment}};
    if (huge) kel_advise_huge_pages(bytes_.get(), size);
}
