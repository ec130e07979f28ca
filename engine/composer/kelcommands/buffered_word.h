// Words that lie whole in the input's buffer, found there without the word
// reader's copy. The reader's shortcut and the buffered forms of get and set
// find them the same way, here; inline, since it runs for most blocks of a
// page.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "byte_scan.h"
#include "kelcommands.h"

// A word found whole in some bytes, and how many of them reading it takes:
// the separators before it, the word and the break byte after it.
struct kel_buffered_word {
    std::string_view word;
    std::size_t taken;

    // Where the word begins in those bytes.
    std::size_t start() const { return taken - word.size() - 1; }
};

namespace kel_detail {

inline constexpr kel_byte_table separators = kel_byte_table_of({KEL_SEPARATORS});

// The bytes at which a plain word read with breaks stops: '?', NUL and the
// four break bytes. The word reader takes each of them on its own.
constexpr std::array<unsigned char, 6> word_stops(const kel_break_set& breaks) {
    return {'?', '\0', breaks[0], breaks[1], breaks[2], breaks[3]};
}

constexpr kel_byte_table word_stop_table(const kel_break_set& breaks) {
    kel_byte_table table{};
    for (const unsigned char stop : word_stops(breaks)) table[stop] = true;
    return table;
}

// The stops of the three sets that the handlers read with, as tables, made
// from the sets themselves.
inline constexpr kel_byte_table word_set_stops = word_stop_table(KEL_WORD_BREAK_SET);
inline constexpr kel_byte_table list_set_stops = word_stop_table(KEL_LIST_BREAK_SET);
inline constexpr kel_byte_table tail_set_stops = word_stop_table(KEL_CHARS_TO_BREAK_VALUE);

inline std::size_t separators_before(std::span<const unsigned char> bytes) {
    std::size_t n = 0;
    while (n < bytes.size() && separators[bytes[n]]) ++n;
    return n;
}

// How many of bytes come before the first stop of a word read with breaks.
// The words found whole in a buffer are names and values, mostly too short
// for wide compares to pay, so the sets in use are looked up in their tables.
inline std::size_t short_word_length(std::span<const unsigned char> bytes, const kel_break_set& breaks) {
    if (&breaks == &KEL_WORD_BREAK_SET) return kel_first_of(bytes, word_set_stops);
    if (&breaks == &KEL_LIST_BREAK_SET) return kel_first_of(bytes, list_set_stops);
    if (&breaks == &KEL_CHARS_TO_BREAK_VALUE) return kel_first_of(bytes, tail_set_stops);
    return kel_first_of(bytes, word_stops(breaks));
}

}  // namespace kel_detail

// The word that kel_commands_get_value would read from bytes, when they hold
// it whole, after any separators, ended by a break byte, with no '?' or NUL
// in it; else nothing. The word is a view into bytes.
inline std::optional<kel_buffered_word> kel_commands_buffered_word(std::span<const unsigned char> bytes,
                                                                   const kel_break_set& breaks) {
    const std::size_t start = kel_detail::separators_before(bytes);
    const std::span<const unsigned char> rest = bytes.subspan(start);
    const std::size_t length = kel_detail::short_word_length(rest, breaks);
    if (length == rest.size() || !char_in_array(rest[length], breaks)) return std::nullopt;
    return kel_buffered_word{{reinterpret_cast<const char*>(rest.data()), length}, start + length + 1};
}

// Whether a word found in bytes was read on past a closing tag, as
// kel_commands_begins_after_closing_tag tells; before is the byte read just
// before bytes.
inline bool kel_buffered_word_after_closing_tag(std::span<const unsigned char> bytes, const kel_buffered_word& found,
                                                int before) {
    const std::size_t start = found.start();
    return !found.word.empty() &&
           kel_commands_begins_after_closing_tag(found.word[0], start > 0 ? bytes[start - 1] : before);
}
