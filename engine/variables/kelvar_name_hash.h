// Where a name's entry makes its home in the variable table's index.
//
// Templates number their variables: explode writes list[0], list[1], ... and
// loops read them back in that order. Names that differ only in one digit,
// the last of the name or followed by at most three other bytes (the "]" of
// list[12]), form a group of ten, with ten neighbouring homes: in an index of
// a million names a loop over list[0], list[1], ... meets memory that is not
// cached twice every ten names, where a hash of the whole name would give it
// a miss for every name. All other bits come from an ordinary string hash, so
// that names of any other shape spread as before.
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

// A group's digit ends its names or comes just before a short ending such as
// the "]" of list[12]; looking no further keeps the hash of other names cheap.
constexpr std::size_t longest_ending = 3;
// Longer names are hashed whole, so that grouping never costs more than a
// small copy.
constexpr std::size_t longest_grouped_name = 32;

}  // namespace kel_name_hash_detail

// The homes of a group: sixteen entries, of which the digits take ten.
inline constexpr std::uint32_t KEL_NAME_GROUP_SIZE = 16;

// Equal names give equal hashes; the lowest four bits of a grouped name's
// hash are its digit, and the other bits are those of its group.
inline std::uint32_t kel_name_hash(std::string_view name) {
    using namespace kel_name_hash_detail;
    std::size_t digit_at = name.size();
    for (std::size_t skipped = 0; skipped <= longest_ending && digit_at > 0; ++skipped)
        if (is_digit(name[--digit_at])) break;
    if (name.empty() || !is_digit(name[digit_at]) || name.size() > longest_grouped_name)
        return fold(mix(text_hash(name)));
    // The group's hash is that of its name with a zero for the digit.
    char group[longest_grouped_name];
    std::memcpy(group, name.data(), name.size());
    group[digit_at] = '0';
    const std::uint32_t spread = fold(mix(text_hash(std::string_view(group, name.size()))));
    return (spread & ~(KEL_NAME_GROUP_SIZE - 1)) | static_cast<std::uint32_t>(name[digit_at] - '0');
}
