// The minifier's method done the plain way, one getc and one putc per
// character, to hold the fast minifier against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct reference_result {
    std::string output;
    std::string message;     // empty after a complete run
    std::uint64_t consumed;  // bytes of the source read before the run stopped
};

reference_result jsmin_reference(std::string_view source);
