/*
 * Caps malloc at one arena when RLIMIT_AS has a finite soft limit.
 */
#include "heap_under_limit.h"

#include <malloc.h>
#include <sys/resource.h>

void kel_share_one_heap_under_address_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 1);
}
