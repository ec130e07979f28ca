/*
 * Checks that an index of line starts, built from blocks of bytes, gives the same line and column
 * for an offset as a plain count from the first byte. That slow count is the reference, and one
 * helper compares the two and names the offset when they differ. Bytes go in first, either
 * appended in order or offered with their position in the text, and places are asked for
 * afterwards.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "line_index.h"

namespace {

std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Line and column of the byte at offset, counted one byte at a time.
kel_line_column counted(const std::string& text, std::size_t offset) {
    kel_line_column at{1, 1};
    for (std::size_t i = 0; i < offset; ++i)
        at = text[i] == '\n' ? kel_line_column{at.line + 1, 1} : kel_line_column{at.line, at.column + 1};
    return at;
}

void expect_place(const kel_line_index& index, const std::string& text, std::size_t offset) {
    const kel_line_column expected = counted(text, offset);
    const kel_line_column at = index.place_of(offset);
    EXPECT_EQ(at.line, expected.line) << "at " << offset;
    EXPECT_EQ(at.column, expected.column) << "at " << offset;
}

std::size_t newlines_in(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) count += c == '\n' ? 1 : 0;
    return count;
}

struct index_case {
    const char* what;
    std::string text;
};

// The last text needs its length of 8 given, since a string built from the literal alone would
// stop at the first zero byte.
const std::vector<index_case> index_cases = {
    {"empty", ""},
    {"one byte", "a"},
    {"a newline alone", "\n"},
    {"newlines only", "\n\n\n"},
    {"two lines, no final newline", "ab\ncd"},
    {"blank lines between", "one\n\n\ntwo\n"},
    {"a long line then short ones", std::string(300, 'x') + "\ny\nz\n"},
    {"bytes 0 and 255 are ordinary", std::string("a\0\xff\n\xff\0b\n", 8)},
};

}  // namespace

TEST(kel_line_index, every_offset_is_placed_as_counted_whatever_pieces_it_was_indexed_in) {
    for (const index_case& c : index_cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.text.size() + 1}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            kel_line_index index;
            const std::span<const unsigned char> all = bytes_of(c.text);
            for (std::size_t at = 0; at < all.size(); at += piece)
                index.add(all.subspan(at, std::min(piece, all.size() - at)));
            ASSERT_EQ(index.indexed_to(), c.text.size());
            // The start of the first line is not counted, while a final newline counts even with
            // no byte after it: "a" gives 0 and "\n" gives 1.
            EXPECT_EQ(index.starts_held(), newlines_in(c.text));
            // Backwards, then forwards: a place asked after a later one is
            // found as well as the first time.
            for (std::size_t offset = c.text.size() + 1; offset-- > 0;) expect_place(index, c.text, offset);
            for (std::size_t offset = 0; offset <= c.text.size(); ++offset) expect_place(index, c.text, offset);
        }
    }
}

TEST(kel_line_index, bytes_offered_again_or_past_what_is_asked_are_indexed_once_and_only_as_far_as_asked) {
    // Guards add_from, which a stream calls with its whole buffer: each byte
    // counted once however often its block is offered, nothing beyond the
    // place asked for, and nothing of a block that starts past a gap.
    const std::string text = "ab\ncd\nef\ngh\n";
    const std::span<const unsigned char> all = bytes_of(text);
    kel_line_index index;
    index.add_from(all.subspan(6), 6, 12);
    EXPECT_EQ(index.indexed_to(), 0u) << "a block past a gap is not indexed";
    index.add_from(all.first(6), 0, 4);
    EXPECT_EQ(index.indexed_to(), 4u);
    EXPECT_EQ(index.starts_held(), 1u);
    index.add_from(all.first(6), 0, 6);
    index.add_from(all.first(6), 0, 6);
    EXPECT_EQ(index.indexed_to(), 6u);
    EXPECT_EQ(index.starts_held(), 2u) << "the newline at 2 is held once";
    // Bytes 3 to 5 are already indexed, so only 6 to 11 are new. Their newlines at 8 and 11 raise
    // the count from 2 to 4, and the limit of 100 stops at the block's end, 12.
    index.add_from(all.subspan(3), 3, 100);
    EXPECT_EQ(index.indexed_to(), text.size()) << "a block that overlaps what is indexed goes on from its end";
    EXPECT_EQ(index.starts_held(), 4u);
    for (std::size_t offset = 0; offset <= text.size(); ++offset) expect_place(index, text, offset);
}

TEST(kel_line_index, clear_forgets_every_start) {
    kel_line_index index;
    const std::string text = "a\nb\n";
    index.add(bytes_of(text));
    index.clear();
    EXPECT_EQ(index.indexed_to(), 0u);
    EXPECT_EQ(index.starts_held(), 0u);
    const std::string other = "xyz";
    index.add(bytes_of(other));
    expect_place(index, other, 2);
}
