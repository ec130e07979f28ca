// What the minifier needs to know about each byte, worked out once at
// compile time from the method's own definitions, so that the hot loops ask
// one table instead of a chain of comparisons.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace jsmin_bytes {

// A table of count bytes whose entry i is of(i), made at compile time.
template <std::size_t count, typename Of>
constexpr std::array<std::uint8_t, count> byte_table(Of of) {
    std::array<std::uint8_t, count> table{};
    for (std::size_t i = 0; i < count; ++i) table[i] = static_cast<std::uint8_t>(of(static_cast<int>(i)));
    return table;
}

// An identifier character: a letter, a digit, "_", "$", the backslash, or
// any value above 126.
constexpr bool is_alphanum(int c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
           c == '\\' || c > 126;
}

// What get makes of a byte read from the source: carriage returns become
// newlines, every other control character a space.
constexpr int mapped(int c) {
    if (c >= ' ' || c == '\n') return c;
    if (c == '\r') return '\n';
    return ' ';
}

constexpr bool is_quote(int c) { return c == '\'' || c == '"' || c == '`'; }

// Bits of a byte's entry in the table.
enum : std::uint8_t {
    // get returns a space or a newline for it.
    white = 1 << 0,
    // Between two such characters every action is "write A": nothing
    // starts a comment, a literal or a line break.
    plain = 1 << 1,
    // Ends a stretch of a literal in that quote that can be copied as it
    // is: the quote itself, the backslash, or a byte that get changes.
    ends_single_quoted = 1 << 2,
    ends_double_quoted = 1 << 3,
    ends_back_quoted = 1 << 4,
    // get returns a newline for it.
    line_end = 1 << 5,
    // One of the three quotes.
    quote = 1 << 6,
};

constexpr std::uint8_t bits_of(int c) {
    std::uint8_t bits = 0;
    if (mapped(c) == ' ' || mapped(c) == '\n') bits |= white;
    if (mapped(c) == '\n') bits |= line_end;
    if (is_quote(c)) bits |= quote;
    if (c > ' ' && c != '/' && !is_quote(c)) bits |= plain;
    const bool changed_or_escape = mapped(c) != c || c == '\\';
    if (changed_or_escape || c == '\'') bits |= ends_single_quoted;
    if (changed_or_escape || c == '"') bits |= ends_double_quoted;
    if (changed_or_escape || c == '`') bits |= ends_back_quoted;
    return bits;
}

inline constexpr std::array<std::uint8_t, 256> bits = byte_table<256>(bits_of);

inline constexpr std::array<std::uint8_t, 256> mapped_bytes = byte_table<256>(mapped);

// The bit that ends a copyable stretch of a literal opened by quote.
constexpr std::uint8_t ends_quoted(int quote) {
    return quote == '\'' ? ends_single_quoted : quote == '"' ? ends_double_quoted : ends_back_quoted;
}

// The classes that decide the main loop's action: the table's rows test
// for a space, a newline, an identifier character, the characters that keep
// a newline after them and those that keep one before them.
enum action_class : std::uint8_t {
    space_class,
    newline_class,
    identifier_class,
    keeps_both_class,    // + and -: a newline is kept before and after them
    keeps_after_class,   // } ] ) and the quotes
    keeps_before_class,  // { [ ( ! ~
    other_class,         // everything else, the end of input included
    action_class_count,
};

constexpr action_class class_of(int c) {
    if (c == ' ') return space_class;
    if (c == '\n') return newline_class;
    if (is_alphanum(c)) return identifier_class;
    if (c == '+' || c == '-') return keeps_both_class;
    if (c == '}' || c == ']' || c == ')' || is_quote(c)) return keeps_after_class;
    if (c == '{' || c == '[' || c == '(' || c == '!' || c == '~') return keeps_before_class;
    return other_class;
}

// The action table as the method gives it, row by row.
constexpr int choose_action(int a, int b) {
    const auto keeps_newline_before = [](int c) {
        return c == '{' || c == '[' || c == '(' || c == '+' || c == '-' || c == '!' || c == '~';
    };
    const auto keeps_newline_after = [](int c) {
        return c == '}' || c == ']' || c == ')' || c == '+' || c == '-' || is_quote(c);
    };
    if (a == ' ') return is_alphanum(b) ? 1 : 2;
    if (a == '\n') {
        if (keeps_newline_before(b)) return 1;
        if (b == ' ') return 3;
        return is_alphanum(b) ? 1 : 2;
    }
    if (b == ' ') return is_alphanum(a) ? 1 : 3;
    if (b == '\n') return keeps_newline_after(a) || is_alphanum(a) ? 1 : 3;
    return 1;
}

// One character of each class, to fill the table from the rows above.
inline constexpr std::array<int, action_class_count> class_example = {' ', '\n', 'a', '+', '}', '{', ';'};

inline constexpr std::size_t action_table_size = action_class_count * action_class_count;
inline constexpr std::array<std::uint8_t, action_table_size> actions = [] {
    std::array<std::uint8_t, action_table_size> table{};
    for (int a = 0; a < action_class_count; ++a)
        for (int b = 0; b < action_class_count; ++b)
            table[a * action_class_count + b] =
                static_cast<std::uint8_t>(choose_action(class_example[a], class_example[b]));
    return table;
}();

// class_of for every character from the end of input (-1) to 255, at c + 1.
inline constexpr std::array<std::uint8_t, 257> classes = [] {
    std::array<std::uint8_t, 257> table{};
    for (int c = -1; c < 256; ++c) table[c + 1] = class_of(c);
    return table;
}();

// Every character of a class gets the same action as its example.
constexpr bool classes_decide_the_action() {
    for (int a = -1; a < 256; ++a)
        for (int b = -1; b < 256; ++b)
            if (a != -1 && choose_action(a, b) != actions[class_of(a) * action_class_count + class_of(b)]) return false;
    return true;
}
static_assert(classes_decide_the_action());

}  // namespace jsmin_bytes
