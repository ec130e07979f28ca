// The scan for the first of a few byte values, which compares sixteen bytes
// at a time and the rest one by one; and the masks of the bytes that can end
// a run of text, in each of their forms.
#include <array>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "byte_scan.h"
#include "special_bytes.h"

namespace {

std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(byte_scan, finds_the_first_value_at_every_place_of_blocks_and_tails) {
    // Guards the block arithmetic: a value in any lane of any block, or in the tail after the last block, is found
    // first.
    const std::array<unsigned char, 3> values{'?', '\0', 0xff};
    for (const unsigned char value : values)
        for (std::size_t size = 0; size <= 40; ++size)
            for (std::size_t at = 0; at <= size; ++at) {
                std::string text(size, 'x');
                if (at < size) text[at] = static_cast<char>(value);
                if (at + 1 < size) text[at + 1] = '?';  // a later value must not win
                ASSERT_EQ(kel_first_of(bytes_of(text), values), at) << "value " << int{value} << ", size " << size;
            }
}

TEST(byte_scan, bytes_next_to_the_values_are_not_taken_for_them) {
    // Guards the comparison itself: only equal bytes count, signed or not.
    std::string text;
    for (int b = 0; b < 256; ++b)
        if (b != '@' && b != 0x80) text += static_cast<char>(b);
    EXPECT_EQ(kel_first_of(bytes_of(text), std::array<unsigned char, 2>{'@', 0x80}), text.size());
    EXPECT_EQ(kel_first_of(bytes_of(text + "\x80@"), std::array<unsigned char, 2>{'@', 0x80}), text.size());
}

TEST(special_bytes, every_form_of_the_mask_marks_the_same_bytes) {
    // Guards the wide forms' lanes and shifts: each must mark exactly the bytes the byte-by-byte form marks.
    std::mt19937 random(12345);
    const unsigned char often[] = {'@', '#', 255, '<', '\n', 0, 254, 0x40 ^ 0x80, 'a'};
    std::array<unsigned char, KEL_SPECIAL_BLOCK> block{};
    for (int round = 0; round < 20000; ++round) {
        for (unsigned char& b : block)
            b = round % 2 == 0 ? often[random() % std::size(often)] : static_cast<unsigned char>(random());
        const std::uint64_t expected = kel_special_byte_mask_bytewise(block.data());
#if defined(__SSE2__)
        ASSERT_EQ(kel_special_byte_mask_sse2(block.data()), expected) << "round " << round;
#endif
#if defined(KEL_SPECIAL_BYTES_AVX2)
        if (kel_has_avx2) {
            ASSERT_EQ(kel_special_byte_mask_avx2(block.data()), expected) << "round " << round;
        }
#endif
    }
    block.fill('@');
    EXPECT_EQ(kel_special_byte_mask(block.data()), ~std::uint64_t{0});
    block.fill('x');
    block[63] = 255;
    EXPECT_EQ(kel_special_byte_mask(block.data()), std::uint64_t{1} << 63);
}

}  // namespace
