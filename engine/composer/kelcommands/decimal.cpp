#include "kelcommands/decimal.h"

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

}  // namespace

std::int32_t kel_decimal_int(const char* text) { return read_clamped<std::int32_t>(text); }

std::int64_t kel_decimal_int64(const char* text) { return read_clamped<std::int64_t>(text); }
