// Reading numbers out of variable values and arguments the way the C
// library's atoi and strtoll do, without their undefined overflow.
#pragma once

#include <cstdint>
#include <string_view>

// White space, one sign, then digits up to the first other character; text
// without leading digits reads as 0, and values past 32 bits are clamped.
std::int32_t kel_decimal_int(const char* text);

// The same, in 64 bits.
std::int64_t kel_decimal_int64(const char* text);

// Whether text is one whole number that the readers above read exactly as
// written: white space, one sign, digits and white space, nothing else, and
// within their limits.
bool kel_is_whole_int(std::string_view text);
bool kel_is_whole_int64(std::string_view text);
