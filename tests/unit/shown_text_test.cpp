#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics.h"
#include "shown_text.h"

namespace {

// Each byte on its own: the escapes a line of standard error shows.
std::string shown_bytewise(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        shown += c == '\n' ? "\\n" : c == '\t' ? "\\t" : byte < 0x20 || byte == 0x7f ? escape : std::string(1, c);
    }
    return shown;
}

}  // namespace

TEST(kel_append_shown, escapes_control_bytes_as_written_out) {
    struct shown_case {
        std::string text;
        std::string shown;
    };
    const std::vector<shown_case> cases = {
        {"", ""},
        {"plain.kel", "plain.kel"},
        {"two\nlines", "two\\nlines"},
        {"a\tb", "a\\tb"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("\0", 1), "\\x00"},
        {"\x1f \x7e\x7f\x80\xff", "\\x1f \x7e\\x7f\x80\xff"},
        {"back\\slash", "back\\slash"},
        {"\r\n", "\\x0d\\n"},
    };
    for (const shown_case& c : cases) {
        std::string shown = "prefix ";
        kel_append_shown(shown, c.text);
        EXPECT_EQ(shown, "prefix " + c.shown) << testing::PrintToString(c.text);
        EXPECT_EQ(kel_shown(c.text), c.shown) << testing::PrintToString(c.text);
    }
}

TEST(kel_append_shown, finds_every_control_byte_wherever_it_lies_in_a_word) {
    // Guards the eight-byte scan: each control byte, and its neighbours on
    // either side of the bounds, at every offset of a text longer than two
    // words, is escaped exactly as byte by byte.
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'x');
            text[at] = static_cast<char>(byte);
            std::string shown;
            kel_append_shown(shown, text);
            ASSERT_EQ(shown, shown_bytewise(text)) << "byte " << byte << " at " << at;
        }
    }
}
