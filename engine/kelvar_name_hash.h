// Where a name's entry makes its home in the variable table's index.
//
// Templates number their variables: explode writes list[0], list[1], ... and
// loops read them back in that order. Names that differ only in their last
// run of digits, followed by at most three other bytes, form a family, and
// the numbers of a family that agree but for
// their lowest three bits get eight neighbouring homes. In an index of a
// million names a loop over a family then meets a line of memory that is not
// cached once every eight names, where a hash of the whole name would give it
// one miss for every name. All other bits come from an ordinary string hash,
// so that names of any other shape spread as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kel_name_hash_detail {

inline std::uint32_t fold(std::uint64_t hash) { return static_cast<std::uint32_t>(hash ^ (hash >> 32)); }

inline std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

// The last 0 to 7 bytes of a text as one number that, for a given count,
// tells every byte: two loads that may overlap, or three single bytes.
inline std::uint64_t tail_bytes(const char* bytes, std::size_t count) {
    if (count >= 4) {
        std::uint32_t first;
        std::uint32_t last;
        std::memcpy(&first, bytes, 4);
        std::memcpy(&last, bytes + count - 4, 4);
        return std::uint64_t{first} << 32 | last;
    }
    if (count == 0) return 0;
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(bytes[i])}; };
    return byte(0) << 16 | byte(count / 2) << 8 | byte(count - 1);
}

// Names are short, and the library's string hash is a call through a
// general loop; eight bytes at a time inline costs a fraction of it. Each
// step multiplies into all bits, and mix() spreads the result at the end.
inline std::uint64_t text_hash(std::string_view text) {
    constexpr std::uint64_t multiplier = 0x9e3779b97f4a7c15ULL;
    std::uint64_t hash = (text.size() + 1) * multiplier;
    const char* bytes = text.data();
    std::size_t left = text.size();
    for (; left >= 8; bytes += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    }
    return (hash ^ tail_bytes(bytes, left)) * multiplier;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Longer runs would not fit the number; such names are hashed whole.
constexpr std::size_t longest_number = 18;
// A family's number ends its names or comes just before a short ending such
// as the "]" of list[12]; looking no further keeps the hash of other names cheap.
constexpr std::size_t longest_suffix = 3;

}  // namespace kel_name_hash_detail

// Equal names give equal hashes; the lowest three bits of a numbered name's
// hash are the lowest three bits of its number.
inline std::uint32_t kel_name_hash(std::string_view name) {
    using namespace kel_name_hash_detail;
    const char* const text = name.data();
    std::size_t end = name.size();
    for (std::size_t skipped = 0; skipped < longest_suffix && end > 0 && !is_digit(text[end - 1]); ++skipped) --end;
    if (end == 0 || !is_digit(text[end - 1])) return fold(mix(text_hash(name)));
    std::size_t begin = end;
    std::uint64_t number = 0;
    for (std::uint64_t scale = 1; begin > 0 && is_digit(text[begin - 1]); scale *= 10, --begin) {
        if (end - begin == longest_number) return fold(mix(text_hash(name)));
        number += static_cast<std::uint64_t>(text[begin - 1] - '0') * scale;
    }
    // The ending has at most three bytes: those and their count make one number.
    const std::size_t ending = name.size() - end;
    const std::uint64_t ending_bytes = tail_bytes(text + end, ending) | std::uint64_t{ending} << 24;
    const std::uint64_t family = text_hash(std::string_view(text, begin)) ^ ending_bytes * 0xc2b2ae3d27d4eb4fULL;
    const std::uint32_t spread = fold(mix(family ^ (number >> 3) * 0x165667b19e3779f9ULL));
    return (spread & ~std::uint32_t{7}) | static_cast<std::uint32_t>(number & 7);
}
