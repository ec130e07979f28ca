// Threads under a limit on the address space. The C library gives each new
// thread a heap of its own, for which it reserves 64 MiB of the space at
// once; where the limit leaves no room for that, the thread's every
// allocation tries again and, failing, takes a mapping of its own, at a
// page for each: slow, and soon the end of the space. Sharing the one heap
// that the process starts with spares both.
#pragma once

// When the address space is limited, the threads that allocate for the
// first time from now on allocate from the heap the process started with.
// Without a limit, nothing changes.
void kel_share_one_heap_under_address_limit();
