// The template commands' shared parts: the break sets and the readers of
// their arguments. The handlers are declared by kelcommands/*.h, one header
// for each file of them.
#pragma once

#include <array>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "stream.h"

struct kel_context;

// The bytes that readers pass over before a word: space, newline, ',', ';',
// '@', NUL and 255.
inline constexpr std::string_view KEL_SEPARATORS{" \n,;@\0\xff", 7};

// Four bytes, any of which ends a bare-word argument. NUL bytes count too.
using kel_break_set = std::array<unsigned char, 4>;

// Break sets are built the way a handler builds them: a prefix, then the
// global set appended, in a zeroed buffer of which the first four bytes count.
constexpr kel_break_set kel_make_break_set(std::string_view prefix) {
    constexpr std::string_view global = "@\xff";
    char buffer[69] = {};
    std::size_t at = 0;
    for (const char c : prefix) buffer[at++] = c;
    for (const char c : global) buffer[at++] = c;
    kel_break_set set{};
    for (std::size_t i = 0; i < set.size(); ++i) set[i] = static_cast<unsigned char>(buffer[i]);
    return set;
}

// "@" and the byte 255: a word read with it runs to the end of the block.
inline constexpr kel_break_set KEL_CHARS_TO_BREAK_VALUE = kel_make_break_set("");
// A space, "@", 255 and NUL: one word.
inline constexpr kel_break_set KEL_WORD_BREAK_SET = kel_make_break_set(" ");
// A comma, a semicolon, a space and "@": one item of a list.
inline constexpr kel_break_set KEL_LIST_BREAK_SET = kel_make_break_set(",; ");

// Thrown once exhausted memory has been reported, so that nobody reports it again.
struct kel_out_of_memory_reported : std::bad_alloc {};

// 1 when c is one of the four bytes of the set, else 0.
inline int char_in_array(int c, const kel_break_set& set) {
    for (const unsigned char b : set)
        if (c == b) return 1;
    return 0;
}

// Reads up to the first character that is not one of KEL_SEPARATORS and
// returns it, or end_of_input.
int kel_commands_skip_separator_chars(kel_in_stream& in);

// Under --where: an argument whose first byte is the '>' of an "@>" was read
// on past the end of its block, as in <@?g@>, <@?s note @> or <@?s note@>;
// before is the byte read just before that first one. The word reader, its
// shortcut and the buffered forms of get and set all ask this.
inline bool kel_commands_begins_after_closing_tag(int first, int before) { return first == '>' && before == '@'; }

// Reads one bare word, after any separators, up to a break character or the
// end of input; a '?' in it runs a nested command whose output ends the word.
// The word, like every string an argument reader returns, ends at its first NUL.
std::string kel_commands_get_value(kel_context& ctx, kel_in_stream& in, const kel_break_set& breaks);

// The word kel_commands_get_value would read, as a view into the input's
// buffer, when it lies there whole, ended by a break byte, with no '?' or NUL
// in it; the word and its break are then read. Otherwise only the separators
// before it are read, and nothing is returned. The view is valid until the
// input is read again. Spares a copy of the many words that are only looked up.
// With the context's buffered forms off, reads nothing and returns nothing.
std::optional<std::string_view> kel_commands_take_buffered_word(kel_context& ctx, kel_in_stream& in,
                                                                const kel_break_set& breaks);

// Reads a quoted text, right after its opening double quote, up to the next
// double quote that no backslash precedes.
std::string kel_commands_get_string(kel_context& ctx, kel_in_stream& in);

// What kel_commands_check_for_command returns: a nested command ran and its
// output was spliced into the word, or there was no command to run.
inline constexpr int KEL_COMMAND_SPLICED = 1328;
inline constexpr int KEL_NO_COMMAND = 132;

// When current is '?', runs the nested command that follows and appends its
// output to word; current then becomes '@'. Returns KEL_COMMAND_SPLICED when
// a command ran, KEL_NO_COMMAND when current was not '?'.
int kel_commands_check_for_command(kel_context& ctx, int& current, std::string& word, kel_in_stream& in);
