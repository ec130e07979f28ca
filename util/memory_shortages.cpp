/*
 * Counts failed allocations per thread through a new handler chained to the earlier one.
 */
#include "memory_shortages.h"

#include <new>

namespace {

thread_local std::uint64_t shortages = 0;
std::new_handler handler_before = nullptr;

void count_shortage() {
    ++shortages;
    if (handler_before == nullptr) throw std::bad_alloc();
    handler_before();
}

}  // namespace

void kel_count_memory_shortages() {
    // Runs once: a second pass would make count_shortage its own predecessor, recursing endlessly.
    static const bool installed = [] {
        handler_before = std::set_new_handler(count_shortage);
        return true;
    }();
    (void)installed;
}

std::uint64_t kel_memory_shortages_here() { return shortages; }

void kel_note_memory_shortage() { ++shortages; }
