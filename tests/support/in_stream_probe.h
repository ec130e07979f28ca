// A look inside an input stream at what only its tests ask about.
#pragma once

#include <cstddef>

#include "in_stream.h"

struct kel_in_stream_probe {
    // Line starts that the stream holds for places (none until one is asked
    // for, or a block of a pipe is dropped while places are asked for).
    static std::size_t line_starts_held(const kel_in_stream& in) { return in.lines_.starts_held(); }
};
