// An optional bound on the work that composing does, for a caller that
// composes inputs which may ask for work without end (a loop whose variable
// never goes down, includes that fan out, a value doubled again and again),
// such as a fuzz target. Past the bound, compositions return -1 at once,
// lookups find nothing and stores fail: every cut is a path the engine
// survives anyway. The programs run without a meter, and nothing is bounded.
#pragma once

#include <cstddef>

// Charges cost, in units of about one byte or one slot looked at; false once
// the bound is spent. Null: no meter.
using kel_work_meter = bool (*)(std::size_t cost);

// True when the work may be done. The cost, a function that gives it, is
// only worked out under a meter: without one this is a single test.
template <typename Cost>
inline bool kel_may_work(kel_work_meter meter, Cost cost) {
    if (meter == nullptr) [[likely]]
        return true;
    return meter(cost());
}
