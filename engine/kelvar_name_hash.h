// Where a name's entry makes its home in the variable table's index.
//
// Templates number their variables: explode writes list[0], list[1], ... and
// loops read them back in that order. Names that differ only in their last
// run of digits form a family, and the numbers of a family that agree but for
// their lowest three bits get eight neighbouring homes. In an index of a
// million names a loop over a family then meets a line of memory that is not
// cached once every eight names, where a hash of the whole name would give it
// one miss for every name. All other bits come from an ordinary string hash,
// so that names of any other shape spread as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

inline std::uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Longer runs would not fit the number; such names are hashed whole.
constexpr std::size_t longest_number = 18;

}  // namespace kel_name_hash_detail

// Equal names give equal hashes; the lowest three bits of a numbered name's
// hash are the lowest three bits of its number.
inline std::uint32_t kel_name_hash(std::string_view name) {
    using namespace kel_name_hash_detail;
    std::size_t end = name.size();
    while (end > 0 && !is_digit(name[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && is_digit(name[begin - 1])) --begin;
    if (begin == end || end - begin > longest_number) return fold(text_hash(name));
    std::uint64_t number = 0;
    for (std::size_t i = begin; i < end; ++i) number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    const std::uint64_t family = text_hash(name.substr(0, begin)) * 0x9e3779b97f4a7c15ULL + text_hash(name.substr(end));
    const std::uint32_t spread = fold(mix(family ^ mix(number >> 3)));
    return (spread & ~std::uint32_t{7}) | static_cast<std::uint32_t>(number & 7);
}
