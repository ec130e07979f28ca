// Finding the first of a few byte values in buffered text: sixteen bytes at
// a time where the processor compares them all at once, for arguments whose
// bytes are mostly none of the values; or byte by byte through a table, for
// names and values too short for wide compares to pay.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "byte_set_mask.h"

template <std::size_t N>
std::size_t kel_first_of(std::span<const unsigned char> bytes, const std::array<unsigned char, N>& values) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= bytes.size(); i += 16)
        if (const auto mask = kel_byte_set_mask_sse2<16>(bytes.data() + i, values); mask != 0)
            return i + static_cast<std::size_t>(std::countr_zero(mask));
#endif
    for (; i < bytes.size(); ++i)
        for (const unsigned char value : values)
            if (bytes[i] == value) return i;
    return bytes.size();
}

// Which bytes are among some, made at compile time.
using kel_byte_table = std::array<bool, 256>;

constexpr kel_byte_table kel_byte_table_of(std::initializer_list<std::string_view> parts) {
    kel_byte_table table{};
    for (const std::string_view part : parts)
        for (const char c : part) table[static_cast<unsigned char>(c)] = true;
    return table;
}

inline std::size_t kel_first_of(std::span<const unsigned char> bytes, const kel_byte_table& table) {
    std::size_t i = 0;
    while (i < bytes.size() && !table[bytes[i]]) ++i;
    return i;
}
