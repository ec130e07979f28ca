#include "kelcommands/decimal.h"

#include <algorithm>
#include <limits>

#include "context.h"

namespace {

bool is_c_space(char c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r': return true;
    default: return false;
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct decimal_prefix {
    bool negative = false;
    std::uint64_t magnitude = 0;  // saturated, never wrapped
};

// What atoi and strtoll look at: white space, one sign, then digits up to the
// first non-digit. The magnitude stops growing at limit, so that no run of
// digits, however long, can overflow.
decimal_prefix read_decimal_prefix(const char* text, std::uint64_t limit) {
    while (is_c_space(*text)) ++text;
    decimal_prefix result;
    if (*text == '+' || *text == '-') result.negative = *text++ == '-';
    for (; is_digit(*text); ++text) {
        const auto digit = static_cast<std::uint64_t>(*text - '0');
        if (result.magnitude > (limit - digit) / 10)
            result.magnitude = limit;
        else
            result.magnitude = result.magnitude * 10 + digit;
    }
    return result;
}

// The decimal prefix of text as an Int, clamped to Int's limits.
template <typename Int>
Int read_clamped(const char* text) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    // One past max is the magnitude of the smallest value; anything larger clamps alike.
    const decimal_prefix prefix = read_decimal_prefix(text, max + 1);
    if (!prefix.negative) return static_cast<Int>(prefix.magnitude > max ? max : prefix.magnitude);
    if (prefix.magnitude > max) return std::numeric_limits<Int>::min();
    return static_cast<Int>(-static_cast<Int>(prefix.magnitude));
}

// Whether text is white space, one sign, at least one digit and white space,
// with a value within Int's limits.
template <typename Int>
bool is_whole(std::string_view text) {
    // The usual value, digits alone and too few to reach the limits, is
    // decided at once: a located loop asks this of its count at every pass.
    if (!text.empty() && text.size() <= static_cast<std::size_t>(std::numeric_limits<Int>::digits10) &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    std::size_t at = 0;
    while (at < text.size() && is_c_space(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    std::uint64_t magnitude = 0;
    const std::size_t digits_from = at;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        magnitude = magnitude > (max + 1 - digit) / 10 ? max + 2 : magnitude * 10 + digit;
    }
    if (at == digits_from) return false;
    while (at < text.size() && is_c_space(text[at])) ++at;
    return at == text.size() && magnitude <= max + (negative ? 1 : 0);
}

}  // namespace

bool kel_is_whole_int(std::string_view text) { return is_whole<std::int32_t>(text); }

bool kel_is_whole_int64(std::string_view text) { return is_whole<std::int64_t>(text); }

std::int32_t kel_decimal_int(const char* text) { return read_clamped<std::int32_t>(text); }

std::int64_t kel_decimal_int64(const char* text) { return read_clamped<std::int64_t>(text); }
