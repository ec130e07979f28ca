// Allocations that found no memory, counted on the thread that made them.
// Code that meets exhausted memory may report it and go on, so that what it
// made differs from what it makes with memory to spare: the count is how
// work done on one thread learns afterwards that it ran short.
#pragma once

#include <cstdint>

// From the first call on, every allocation through operator new that finds
// no memory is counted on its thread, and then fails as it would have: the
// new handler that was in place before is called, or std::bad_alloc thrown.
void kel_count_memory_shortages();

// The allocations of this thread that found no memory, since counting began.
std::uint64_t kel_memory_shortages_here();

// Counts a shortage met outside operator new, such as a C library call that
// failed with ENOMEM and was gone on from.
void kel_note_memory_shortage();
