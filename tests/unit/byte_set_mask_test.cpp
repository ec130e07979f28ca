// The masks of the bytes of a set in a block: every kind of set, every form
// and every block size, each held against a plain statement of the set.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "byte_set_mask.h"

namespace {

// One set as the scanners write it, beside a plain statement of its bytes
// that a reader can check by eye.
template <typename Set>
struct set_case {
    const char* name;
    Set set;
    bool (*member)(unsigned char);
};

template <typename Set>
set_case<Set> case_of(const char* name, Set set, bool (*member)(unsigned char)) {
    return {name, set, member};
}

const auto cases = std::make_tuple(
    case_of("one value", kel_byte_values<'@'>{}, [](unsigned char c) { return c == '@'; }),
    case_of("the ends of a run of text", kel_byte_values<'@', '#', 255>{},
            [](unsigned char c) { return c == '@' || c == '#' || c == 255; }),
    case_of("the byte 0", kel_byte_values<0>{}, [](unsigned char c) { return c == 0; }),
    case_of("white", kel_byte_range<' '>{}, [](unsigned char c) { return c <= 32; }),
    case_of("every byte", kel_byte_range<255>{}, [](unsigned char) { return true; }),
    case_of("the byte 0 as a range", kel_byte_range<0>{}, [](unsigned char c) { return c == 0; }),
    case_of("controls but two", kel_byte_range<31>::except<'\n', 0>{},
            [](unsigned char c) { return c >= 1 && c <= 31 && c != 10; }),
    case_of("a range or values above it", kel_byte_range<' '>{} | kel_byte_values<'/', '"', 0x80, 255>{},
            [](unsigned char c) { return c <= 32 || c == '/' || c == '"' || c == 0x80 || c == 255; }),
    case_of("values given at run time", kel_byte_array<6>{'?', 0, ' ', '\t', 0x7f, 0xfe},
            [](unsigned char c) { return c == '?' || c == 0 || c == ' ' || c == '\t' || c == 0x7f || c == 0xfe; }),
    case_of("a union with values given at run time",
            kel_byte_range<31>::except<'\n'>{} | kel_byte_values<'\\'>{} | kel_byte_array<1>{'`'},
            [](unsigned char c) { return (c <= 31 && c != '\n') || c == '\\' || c == '`'; }));

// The scans of 16 and 32 bytes count their bits in 32-bit words.
static_assert(std::is_same_v<kel_block_mask<16>, std::uint32_t>);
static_assert(std::is_same_v<kel_block_mask<32>, std::uint32_t>);
static_assert(std::is_same_v<kel_block_mask<64>, std::uint64_t>);

template <std::size_t Block>
std::uint64_t expected_mask(const unsigned char* block, bool (*member)(unsigned char)) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < Block; ++i)
        if (member(block[i])) mask |= std::uint64_t{1} << i;
    return mask;
}

// Each form of the mask of Block bytes at block, against the plain statement.
template <std::size_t Block, typename Set>
void check_every_form(const set_case<Set>& c, const unsigned char* block, const std::string& where) {
    const std::uint64_t expected = expected_mask<Block>(block, c.member);
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(Block) + " bytes, " + where);
    ASSERT_EQ(kel_byte_set_mask_bytewise<Block>(block, c.set), expected);
    ASSERT_EQ(kel_byte_set_mask<Block>(block, c.set), expected);
#if defined(__SSE2__)
    ASSERT_EQ(kel_byte_set_mask_sse2<Block>(block, c.set), expected);
#endif
#if defined(KEL_BYTE_SET_AVX2)
    if constexpr (Block % 32 == 0) {
        if (kel_has_avx2) {
            ASSERT_EQ(kel_byte_set_mask_avx2<Block>(block, c.set), expected);
        }
    }
#endif
}

// The bytes where membership changes, and their neighbours: where a wrong
// compare (signed for unsigned, < for <=) shows.
template <typename Set>
std::vector<unsigned char> edges_of(const set_case<Set>& c) {
    std::vector<unsigned char> edges{0, 1, 0x7f, 0x80, 254, 255};
    for (int b = 0; b < 255; ++b)
        if (c.member(static_cast<unsigned char>(b)) != c.member(static_cast<unsigned char>(b + 1)))
            for (int near = b - 1; near <= b + 2; ++near)
                if (near >= 0 && near <= 255) edges.push_back(static_cast<unsigned char>(near));
    return edges;
}

template <std::size_t Block, typename Set>
void check_blocks(const set_case<Set>& c) {
    // The block is read at a few offsets of a larger buffer, so that no form
    // leans on an aligned address.
    std::array<unsigned char, 64 + 4> buffer{};
    const auto at = [&](std::size_t offset) { return buffer.data() + offset; };

    for (const int fill : {0, 255, int{'@'}, int{' '}, int{'x'}}) {
        buffer.fill(static_cast<unsigned char>(fill));
        check_every_form<Block>(c, at(1), "filled with " + std::to_string(fill));
    }

    // A member at the first and at the last place, nothing in between.
    unsigned char member = 0, other = 0;
    bool found_member = false, found_other = false;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        if (c.member(byte) && !found_member) {
            member = byte;
            found_member = true;
        }
        if (!c.member(byte) && !found_other) {
            other = byte;
            found_other = true;
        }
    }
    if (found_member && found_other) {
        buffer.fill(other);
        buffer[2] = member;
        buffer[2 + Block - 1] = member;
        check_every_form<Block>(c, at(2), "members first and last");
    }

    const std::vector<unsigned char> edges = edges_of(c);
    std::mt19937 random(Block);
    for (int round = 0; round < 3000; ++round) {
        for (unsigned char& b : buffer)
            b = round % 2 == 0 ? edges[random() % edges.size()] : static_cast<unsigned char>(random());
        const std::size_t offset = static_cast<std::size_t>(round) % 4;
        check_every_form<Block>(c, at(offset), "round " + std::to_string(round));
    }
}

TEST(byte_set_mask, a_set_contains_the_bytes_it_states) {
    std::apply(
        [](const auto&... c) {
            const auto check = [](const auto& one) {
                for (int b = 0; b < 256; ++b) {
                    const auto byte = static_cast<unsigned char>(b);
                    ASSERT_EQ(kel_byte_set_contains(one.set, byte), one.member(byte)) << one.name << ", byte " << b;
                }
            };
            (check(c), ...);
        },
        cases);
}

TEST(byte_set_mask, every_form_marks_the_bytes_of_the_set_in_every_block_size) {
    std::apply(
        [](const auto&... c) {
            (check_blocks<16>(c), ...);
            (check_blocks<32>(c), ...);
            (check_blocks<64>(c), ...);
        },
        cases);
}

}  // namespace
