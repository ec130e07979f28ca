// The printf conversions of a message's text, read at compile time. The texts
// live in a table, where -Wformat no longer sees them beside their
// arguments: a raise checks its arguments against them here instead.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

// What a conversion takes, after the default argument promotions.
enum class kel_argument : unsigned char {
    int_value,
    long_value,
    unsigned_long_value,
    unsigned_long_long_value,
    size_value,
    text
};

// The conversions of a format, in order; valid is false for one this table
// does not use (a '*' width, a conversion other than d, i, c, s and u).
struct kel_conversions {
    std::array<kel_argument, 8> kinds{};
    std::size_t count = 0;
    bool valid = true;
};

namespace kel_message_format {

constexpr bool is_flag_or_width(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '.' || (c >= '0' && c <= '9');
}

// The conversion at format[at], its flags and width already skipped; at is
// left on its last character.
constexpr bool read_conversion(std::string_view format, std::size_t& at, kel_argument& kind) {
    int longs = 0;
    bool size = false;
    for (; at < format.size() && (format[at] == 'l' || format[at] == 'z'); ++at) {
        if (format[at] == 'l')
            ++longs;
        else
            size = true;
    }
    if (at >= format.size() || (size && longs > 0) || longs > 2) return false;
    const char letter = format[at];
    if ((letter == 'd' || letter == 'i') && !size && longs < 2) {
        kind = longs == 0 ? kel_argument::int_value : kel_argument::long_value;
    } else if (letter == 'u' && (longs > 0 || size)) {
        kind = size         ? kel_argument::size_value
               : longs == 1 ? kel_argument::unsigned_long_value
                            : kel_argument::unsigned_long_long_value;
    } else if ((letter == 'c' || letter == 's') && !size && longs == 0) {
        kind = letter == 'c' ? kel_argument::int_value : kel_argument::text;
    } else {
        return false;
    }
    return true;
}

}  // namespace kel_message_format

constexpr kel_conversions kel_conversions_of(std::string_view format) {
    kel_conversions found;
    for (std::size_t at = 0; at < format.size(); ++at) {
        if (format[at] != '%') continue;
        if (++at < format.size() && format[at] == '%') continue;
        while (at < format.size() && kel_message_format::is_flag_or_width(format[at])) ++at;
        kel_argument kind{};
        if (found.count == found.kinds.size() || !kel_message_format::read_conversion(format, at, kind)) {
            found.valid = false;
            return found;
        }
        found.kinds[found.count++] = kind;
    }
    return found;
}

// An argument's type as printf receives it: integers promoted, arrays as
// pointers, anything else as it is (and then taken by no conversion).
template <typename T, bool = std::is_integral_v<T>>
struct kel_promotion {
    using type = std::decay_t<T>;
};
template <typename T>
struct kel_promotion<T, true> {
    using type = decltype(+std::declval<T>());
};
template <typename T>
using kel_promoted = typename kel_promotion<std::remove_cvref_t<T>>::type;

template <typename T>
constexpr bool kel_argument_fits(kel_argument kind) {
    using P = kel_promoted<T>;
    switch (kind) {
    case kel_argument::int_value: return std::is_same_v<P, int>;
    case kel_argument::long_value: return std::is_same_v<P, long>;
    case kel_argument::unsigned_long_value: return std::is_same_v<P, unsigned long>;
    case kel_argument::unsigned_long_long_value: return std::is_same_v<P, unsigned long long>;
    case kel_argument::size_value: return std::is_same_v<P, std::size_t>;
    case kel_argument::text: return std::is_same_v<P, const char*> || std::is_same_v<P, char*>;
    }
    return false;
}

// Whether format takes the first of Args, each of the type its conversion
// wants; all of them when whole is true. A notice may show fewer of them
// than its diagnostic does, never others.
template <typename... Args>
constexpr bool kel_format_fits(std::string_view format, bool whole) {
    const kel_conversions conversions = kel_conversions_of(format);
    if (!conversions.valid || conversions.count > sizeof...(Args)) return false;
    if (whole && conversions.count != sizeof...(Args)) return false;
    std::size_t at = 0;
    bool fits = true;
    ((fits = fits && (at >= conversions.count || kel_argument_fits<Args>(conversions.kinds[at])), ++at), ...);
    return fits;
}
