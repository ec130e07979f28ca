// The scan for the first of a few byte values, which compares sixteen bytes
// at a time and the rest one by one.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "byte_scan.h"

namespace {

std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(byte_scan, finds_the_first_value_at_every_place_of_blocks_and_tails) {
    // Guards the block arithmetic: a value in any lane of any block, or in the tail after the last block, is found first.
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

}  // namespace
