#include "kelcommands/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "context.h"
#include "diagnostics.h"
#include "kelcommands.h"
#include "kelcommands/decimal.h"
#include "kelvar.h"
#include "message_raise.h"

namespace {

// ---- substring ----

bool is_continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// How many bytes the UTF-8 character that lead starts has, or 0 when lead
// starts none.
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// True when a cut of text just before the byte at at falls inside a UTF-8
// character: one that starts up to three bytes earlier and reaches past it.
// Text that is not UTF-8 (Latin-1, say) is not held to it.
bool splits_character(std::string_view text, std::size_t at) {
    if (at == 0 || at >= text.size() || !is_continuation_byte(static_cast<unsigned char>(text[at]))) return false;
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
        const auto byte = static_cast<unsigned char>(text[at - back]);
        if (!is_continuation_byte(byte)) return utf8_length(byte) > back;
    }
    return false;
}

void warn_split_character(kel_context& ctx, std::string_view text, std::int64_t offset, std::int64_t end) {
    const auto start = static_cast<std::size_t>(offset);
    const auto stop = static_cast<std::size_t>(end);
    if (splits_character(text, start) || splits_character(text, stop))
        kel_warning_here<kel_warning::substring_splits_character>(ctx.reporter, start + 1, stop, text.size());
}

// Writes the bytes of text from offset on, at most count of them when count
// is not negative, else all but the last |count| of the text.
void write_cut(kel_context& ctx, kel_out_stream& out, std::string_view text, std::int64_t offset, std::int32_t count) {
    const auto length = static_cast<std::int64_t>(text.size());
    // 64-bit sums: offset and length are bounded by the text, count by 32 bits.
    const std::int64_t end = count >= 0 ? std::min(length, offset + count) : std::max<std::int64_t>(0, length + count);
    if (end <= offset) return;
    if (ctx.reporter.locating) [[unlikely]]
        warn_split_character(ctx, text, offset, end);
    out.write(text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset)));
}

// Under --where: an offset or a length that is not a number, as a name
// written where the number was meant (<@?u start,5,Hello@>), counts as the
// digits it starts with, or 0.
[[gnu::cold]] [[gnu::noinline]] void check_substring_number(kel_context& ctx, const std::string& word) {
    if (word.empty() || kel_is_whole_int(word)) return;
    kel_warning_here<kel_warning::substring_number_not_a_number>(ctx.reporter, kel_shown(word).c_str(),
                                                                 std::to_string(kel_decimal_int(word.c_str())).c_str());
}

int write_substring(kel_context& ctx, kel_out_stream& out, const std::string& offset_word,
                    const std::string& length_word, const std::string& text) {
    const auto length = static_cast<long>(text.size());
    const auto given = kel_decimal_int(offset_word.c_str());
    // Adding in 64 bits gives the smallest 32-bit offset its true magnitude.
    const std::int64_t offset = given >= 0 ? given : static_cast<std::int64_t>(length) + given;
    if (offset > length) {
        // Only a non-negative given offset can exceed the length, so it prints as it was read.
        kel_raise<kel_message::substring_past_end>(ctx.reporter, out, length, given);
        return -1;
    }
    if (offset < 0) {
        // length + given lies between the smallest 32-bit value and -1 here.
        const auto shown = static_cast<int>(offset);
        kel_raise<kel_message::substring_before_start>(ctx.reporter, out, shown);
        return -1;
    }
    write_cut(ctx, out, text, offset, kel_decimal_int(length_word.c_str()));
    return 0;
}

// ---- math ----

struct math_result {
    std::int64_t value;
    int status;
};

// Signed division cannot overflow into undefined behaviour: dividing by -1 is
// a wrapping negation, which keeps the smallest value as it is.
math_result divide(kel_context& ctx, std::int64_t dividend, std::int64_t divisor) {
    if (divisor == 0) {
        kel_diagnose<kel_message::division_by_zero>(ctx.reporter);
        return {std::numeric_limits<std::int64_t>::max(), -1};
    }
    if (divisor == -1) return {static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(dividend)), 0};
    return {dividend / divisor, 0};
}

// Sums, differences and products wrap modulo 2^64, so they are done unsigned.
math_result compute(kel_context& ctx, unsigned char op, std::int64_t first, std::int64_t second) {
    const auto a = static_cast<std::uint64_t>(first);
    const auto b = static_cast<std::uint64_t>(second);
    switch (op) {
    case '+': return {static_cast<std::int64_t>(a + b), 0};
    case '-': return {static_cast<std::int64_t>(a - b), 0};
    case '*': return {static_cast<std::int64_t>(a * b), 0};
    case '/': return divide(ctx, first, second);
    default: return {first, -1};
    }
}

// Under --where: an operand that is not a number, a number written where a
// name is read, and a result that wraps. value is what the command read of
// the operand: only when it reads as an unset variable's is the table asked
// again, whether the variable is set, so that a located run of arithmetic
// in a loop looks each operand up once.
void check_operand(kel_context& ctx, const std::string& name, std::string_view value) {
    if (value == KEL_UNDEFINED && !kel_var_is_set(ctx.variables, name)) {
        // An unset first name is how a counter starts; "1" is no name anybody sets.
        if (kel_is_whole_int64(name))
            kel_warning_here<kel_warning::number_read_as_name>(ctx.reporter, kel_shown(name).c_str());
        return;
    }
    if (value.empty() || kel_is_whole_int64(value)) return;
    const std::string read = std::to_string(kel_decimal_int64(std::string(value).c_str()));
    kel_warning_here<kel_warning::not_a_whole_number>(ctx.reporter, kel_shown(name).c_str(), kel_shown(value).c_str(),
                                                      'r', read.c_str());
}

bool wraps(unsigned char op, std::int64_t first, std::int64_t second) {
    std::int64_t exact;
    switch (op) {
    case '+': return __builtin_add_overflow(first, second, &exact);
    case '-': return __builtin_sub_overflow(first, second, &exact);
    case '*': return __builtin_mul_overflow(first, second, &exact);
    case '/': return second == -1 && first == std::numeric_limits<std::int64_t>::min();
    default: return false;
    }
}

// An operand of the arithmetic: its name, the text it read, its number.
struct math_operand {
    const std::string& name;
    std::string_view text;
    std::int64_t number;
};

[[gnu::cold]] [[gnu::noinline]] void check_math(kel_context& ctx, unsigned char op, const math_operand& a,
                                                const math_operand& b, std::int64_t result) {
    check_operand(ctx, a.name, a.text);
    check_operand(ctx, b.name, b.text);
    const std::int64_t first = a.number;
    const std::int64_t second = b.number;
    const std::string& first_name = a.name;
    if (!wraps(op, first, second)) return;
    kel_warning_here<kel_warning::math_wraps>(ctx.reporter, op, std::to_string(first).c_str(), op,
                                              std::to_string(second).c_str(), kel_shown(first_name).c_str(),
                                              std::to_string(result).c_str());
}

// ---- explode ----

std::string element_name(const std::string& name, std::size_t index) {
    return name + '[' + std::to_string(index) + ']';
}

// Under --where: a split of a variable that is not set, or with delimiters
// written out where the name of a variable that holds them is read
// (<@?e list ,@>), splits the text KEL_UNDEFINED, or at its letters.
[[gnu::cold]] [[gnu::noinline]] void check_explode_names(kel_context& ctx, const std::string& name,
                                                         const std::string& delimiter_name) {
    if (!kel_var_is_set(ctx.variables, name))
        kel_warning_here<kel_warning::explode_of_unset_variable>(ctx.reporter, kel_shown(name).c_str());
    if (!kel_var_is_set(ctx.variables, delimiter_name))
        kel_warning_here<kel_warning::explode_with_unset_delimiters>(ctx.reporter, kel_shown(delimiter_name).c_str());
}

}  // namespace

int kel_handle_substring(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    const std::string offset_word = kel_commands_get_value(ctx, in, KEL_LIST_BREAK_SET);
    const std::string length_word = kel_commands_get_value(ctx, in, KEL_LIST_BREAK_SET);
    const std::string text = kel_commands_get_value(ctx, in, KEL_CHARS_TO_BREAK_VALUE);
    if (ctx.reporter.locating) [[unlikely]] {
        check_substring_number(ctx, offset_word);
        check_substring_number(ctx, length_word);
    }
    const int status = write_substring(ctx, out, offset_word, length_word, text);
    out.flush();
    return status;
}

// Math writes nothing, and unlike the other text commands leaves the output unflushed.
int kel_handle_math(kel_context& ctx, kel_in_stream& in, kel_out_stream& /*out*/) {
    // The operator is the very next byte, a space or a separator included.
    const auto op = static_cast<unsigned char>(in.get());
    const std::string first_name = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    const std::string second_name = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    // Each view ends where a NUL follows it, as the decimal reader wants.
    const std::string_view first_text = kel_var_value(ctx.variables, first_name);
    const std::string_view second_text = kel_var_value(ctx.variables, second_name);
    const auto first = kel_decimal_int64(first_text.data());
    const auto second = kel_decimal_int64(second_text.data());
    const math_result result = compute(ctx, op, first, second);
    if (ctx.reporter.locating) [[unlikely]]
        check_math(ctx, op, {first_name, first_text, first}, {second_name, second_text, second}, result.value);
    char formatted[68];
    std::snprintf(formatted, sizeof formatted, "%lld", static_cast<long long>(result.value));
    // The result is stored even when the operation failed.
    const int stored = kel_var_set(ctx.variables, first_name.c_str(), formatted);
    return result.status != 0 ? result.status : stored;
}

int kel_explode_into(const std::string& name, std::string_view value, std::string_view delimiters,
                     const kel_store& store) {
    int status = 0;
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t stop = value.find_first_of(delimiters, start);
        if (status == 0) {
            const std::string token(value.substr(start, stop == std::string_view::npos ? stop : stop - start));
            status = store(element_name(name, count).c_str(), token.c_str());
        }
        ++count;
        if (stop == std::string_view::npos) break;
        start = stop + 1;
    }
    if (status == 0) status = store((name + "[#]").c_str(), std::to_string(count).c_str());
    return status;
}

int kel_handle_explode(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    const std::string name = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    const std::string delimiter_name = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    if (ctx.reporter.locating) [[unlikely]]
        check_explode_names(ctx, name, delimiter_name);
    // Copies, because the stores may reassign either variable, the delimiters' own included.
    const std::string value = kel_var_get(ctx.variables, name.c_str());
    const std::string delimiters = kel_var_get(ctx.variables, delimiter_name.c_str());
    const int status = kel_explode_into(name, value, delimiters, [&](const char* element, const char* text) {
        return kel_var_set(ctx.variables, element, text);
    });
    out.flush();
    return status;
}
