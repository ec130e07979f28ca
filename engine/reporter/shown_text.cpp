#include "shown_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// Whether any of the eight bytes of word is a control byte. The test for a
// byte below a bound of at most 0x80 is exact for the word as a whole.
bool holds_control(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    const std::uint64_t below_space = (word - 0x20 * ones) & ~word & highs;
    const std::uint64_t del = word ^ (0x7f * ones);
    return (below_space | ((del - ones) & ~del & highs)) != 0;
}

// The offset of the first control byte of text from from on, or its size.
std::size_t first_control(std::string_view text, std::size_t from) {
    for (std::uint64_t word; from + sizeof word <= text.size(); from += sizeof word) {
        std::memcpy(&word, text.data() + from, sizeof word);
        if (holds_control(word)) break;
    }
    while (from < text.size() && !is_control(static_cast<unsigned char>(text[from]))) ++from;
    return from;
}

void append_escape(std::string& shown, unsigned char byte) {
    if (byte == '\n') {
        shown += "\\n";
    } else if (byte == '\t') {
        shown += "\\t";
    } else {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        shown += escape;
    }
}

}  // namespace

// The runs between control bytes, which are most of any text, go in whole.
void kel_append_shown(std::string& shown, std::string_view text) {
    for (std::size_t run = 0;;) {
        const std::size_t stop = first_control(text, run);
        shown.append(text.data() + run, stop - run);
        if (stop == text.size()) return;
        append_escape(shown, static_cast<unsigned char>(text[stop]));
        run = stop + 1;
    }
}
