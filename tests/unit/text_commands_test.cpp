/*
 * Checks the substring, math and explode commands by composing templates in memory and comparing
 * all they leave behind: the page, the variables and the standard-error text. Most tests are
 * tables handed to run_cases, which gives each row its own context, presets its variables,
 * composes and compares. Helpers at the top rebuild the expected messages, so a row states only
 * the numbers or the command letter. Two tests go below the template level: one hands
 * kel_explode_into a store that can fail on demand, the other calls handlers directly on a
 * temporary file to see what they flush.
 */
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compose_text.h"
#include "context.h"
#include "file_ptr.h"
#include "kelcommands.h"
#include "kelcommands/text.h"
#include "kelvar.h"
#include "notices.h"

namespace {

using variables = std::vector<std::pair<std::string, std::string>>;

// What a failing handler adds to the page, from the dispatcher and then the block processor.
std::string failed_notices(char letter) { return notice::handler_failed(letter) + notice::processor_error; }

// The standard-error counterpart, in the same order; a handler's own message, if it has one, comes
// before both.
std::string failed_diagnostics(char letter) { return diagnostic::handler_failed(letter) + diagnostic::processor_error; }

// The offset shown is the one after clamping: an input of 4294967299 is reported as 2147483647.
std::string beyond_length_notice(long length, int offset) {
    return "\nKelmora substring: string length of " + std::to_string(length) + " is less than offset of " +
           std::to_string(offset) + ".\n";
}

std::string beyond_length_diagnostic(long length, int offset) {
    return "[kelcommands] kel_handle_substring: string lenght (" + std::to_string(length) + ") is less than offset (" +
           std::to_string(offset) + "). fuck you.\n";
}

// The offset shown is the sum with the text's length, not the number typed: -12 on an 11-character
// text is reported as -1.
std::string negative_offset_notice(int offset) {
    return "\nKelmora substring: supplied negative offset after calculation (" + std::to_string(offset) +
           ") is negative.\n";
}

std::string negative_offset_diagnostic(int offset) {
    return "[kelcommands] kel_handle_substring: supplied negative offset after calculation (" + std::to_string(offset) +
           ") is negative. failing...\n";
}

// Unlike the substring messages, this line carries no bracketed prefix. It comes before the
// dispatcher's and block processor's lines.
const std::string division_by_zero =
    "division with zero is illegal, prevented, but raised an error. setting to highest value possible.\n";

// Kept as text because variables are set and read back as strings; the pair is 2^63 - 1 and -2^63.
const std::string int64_max = "9223372036854775807";
const std::string int64_min = "-9223372036854775808";

// One composition: variables set beforehand, the template, and everything it
// must leave behind.
struct command_case {
    // Names the mistake the row would catch; SCOPED_TRACE prints it with a failure.
    const char* guards;
    // Empty means the template starts with none of its variables defined.
    variables preset;
    std::string page_template;
    // The complete output, including the space that replaces the template's last character.
    std::string page;
    variables after;  // names and the values they must hold afterwards
    // Compared in full, so an empty string demands that the composition reports nothing.
    std::string diagnostics;
};

// Reads back just the expected names, in the expected order, so the two lists compare directly and
// a mismatch prints names with values. An undefined name reads as "KEL_UNDEFINED", which lets a
// row assert that a variable was not created. Variables a row does not list go unchecked.
variables current_values(kel_context& ctx, const variables& expected) {
    variables actual;
    for (const auto& [name, value] : expected) actual.emplace_back(name, kel_var_get(ctx.variables, name.c_str()));
    return actual;
}

void run_cases(const std::vector<command_case>& cases) {
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.guards);
        // A new context for each row: names such as a, b and list recur throughout the tables, and
        // a value left by one row would change the next.
        kel_context ctx;
        for (const auto& [name, value] : c.preset) kel_var_set(ctx.variables, name.c_str(), value.c_str());
        // Starts after the presets are stored, so only the composition's own reports are compared.
        testing::internal::CaptureStderr();
        const std::string page = compose_text(ctx, c.page_template);
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(page, c.page);
        EXPECT_EQ(current_values(ctx, c.after), c.after);
        EXPECT_EQ(diagnostics, c.diagnostics);
    }
}

// "Hello World" has 11 characters. A negative offset has the length added: -5 becomes 6, which
// starts at "World". A negative length sets the end counted from the back: 6,-1 ends at 10 and
// gives "Worl", while 3,-7 ends at 4 and gives the single "l" at index 3. An end at or before the
// offset writes nothing and is no error. The brackets in most rows take the final-character rule
// away from the block, so its output is seen whole. A nested command runs first: 1,4 on "Hello"
// gives "ello", of which 0,2 keeps "el".
TEST(kel_handle_substring, cuts_by_offset_and_length) {
    // Guards against misreading the three arguments and against off-by-one cuts.
    run_cases({
        {"the plain form, the last input character giving way to a space",
         {},
         "<@?u 0,3,Hello World@>\n",
         "Hel ",
         {},
         ""},
        {"nothing around the block is eaten", {}, "[<@?u 0,3,Hello World@>]\n", "[Hel] ", {}, ""},
        {"spaces end the numbers too", {}, "[<@?u 2 3 Hello@>]\n", "[llo] ", {}, ""},
        {"semicolons end the numbers too", {}, "[<@?u 1;2;Hello@>]\n", "[el] ", {}, ""},
        {"the space before the text is skipped", {}, "[<@?u 0,3, Hello@>]\n", "[Hel] ", {}, ""},
        {"the text keeps commas, semicolons and trailing spaces",
         {},
         "[<@?u 0,20,a, b; c @>]\n",
         "[a, b; c ] ",
         {},
         ""},
        {"fewer characters when the text ends first", {}, "[<@?u 6,100,Hello World@>]\n", "[World] ", {}, ""},
        {"a zero length writes nothing", {}, "[<@?u 3,0,Hello@>]\n", "[] ", {}, ""},
        {"an offset equal to the length is allowed", {}, "[<@?u 11,5,Hello World@>]\n", "[] ", {}, ""},
        {"a negative offset counts from the end", {}, "[<@?u -5,5,Hello World@>]\n", "[World] ", {}, ""},
        {"minus the length is the start", {}, "[<@?u -11,3,Hello World@>]\n", "[Hel] ", {}, ""},
        {"a negative length drops the last characters", {}, "[<@?u 6,-1,Hello World@>]\n", "[Worl] ", {}, ""},
        {"a negative length ending one past the offset", {}, "[<@?u 3,-7,Hello World@>]\n", "[l] ", {}, ""},
        {"a negative length ending at the offset", {}, "[<@?u 4,-7,Hello World@>]\n", "[] ", {}, ""},
        {"a negative length ending before the offset", {}, "[<@?u 4,-8,Hello World@>]\n", "[] ", {}, ""},
        {"a negative length beyond the text", {}, "[<@?u 0,-20,Hello World@>]\n", "[] ", {}, ""},
        {"a nested command's output is the text", {}, "[<@?u 0,2,?u 1,4,Hello@>]\n", "[el] ", {}, ""},
        {"text before a nested command stays in front", {}, "[<@?u 1,4,ab?u 0,2,cdef@>]\n", "[bcd] ", {}, ""},
    });
}

// A number ends at a space, comma or semicolon, so a tab or vertical tab stays part of it and is
// skipped as leading white space. "1x" reads as 1 and "2y" as 2, giving "el". "--1" reads as 0
// because the second sign is already a non-digit, so the cut starts at the front instead of at the
// last character.
TEST(kel_handle_substring, reads_numbers_as_atoi_does) {
    // Guards against number parsing that is stricter or looser than atoi's prefix rule.
    run_cases({
        {"words without digits count as 0", {}, "[<@?u x,y,Hello@>]\n", "[] ", {}, ""},
        {"reading stops at the first non-digit", {}, "[<@?u 1x,2y,Hello@>]\n", "[el] ", {}, ""},
        {"a plus sign is allowed", {}, "[<@?u +1,+2,Hello@>]\n", "[el] ", {}, ""},
        {"leading tabs and vertical tabs are white space", {}, "[<@?u \t1,\v2,Hello@>]\n", "[el] ", {}, ""},
        {"a sign alone is 0", {}, "[<@?u -,5,Hello@>]\n", "[Hello] ", {}, ""},
        {"only one sign is taken", {}, "[<@?u --1,5,Hello@>]\n", "[Hello] ", {}, ""},
    });
}

// Each row is chosen so that wrapping would show: 2^32 wrapped to 0 would write nothing, and
// -(2^32 + 1) wrapped to -1 would write "Hello Worl". Offset 1 plus length 2147483647 does not fit
// in 32 bits, and -2147483648 has no positive 32-bit counterpart, so sums and negations need a
// wider type or a check beforehand. The smallest offset on 11 characters is reported as
// -2147483648 + 11 = -2147483637.
TEST(kel_handle_substring, clamps_numbers_to_32_bits_without_overflow) {
    // Guards against 32-bit wrap-around of long digit strings and against overflow in offset and end sums.
    run_cases({
        {"a huge length clamps to the largest value",
         {},
         "[<@?u 6,99999999999999999999,Hello World@>]\n",
         "[World] ",
         {},
         ""},
        {"2^32 is clamped, not wrapped to 0", {}, "[<@?u 0,4294967296,Hello@>]\n", "[Hello] ", {}, ""},
        {"-(2^32 + 1) is clamped, not wrapped to -1", {}, "[<@?u 0,-4294967297,Hello World@>]\n", "[] ", {}, ""},
        {"the smallest length keeps its true magnitude", {}, "[<@?u 0,-2147483648,Hello@>]\n", "[] ", {}, ""},
        {"offset plus the largest length", {}, "[<@?u 1,2147483647,Hello@>]\n", "[ello] ", {}, ""},
        {"2^32 + 3 as an offset is clamped, not wrapped to 3",
         {},
         "[<@?u 4294967299,1,Hello World@>]\n",
         "[" + beyond_length_notice(11, 2147483647) + failed_notices('u') + "] ",
         {},
         beyond_length_diagnostic(11, 2147483647) + failed_diagnostics('u')},
        {"the smallest offset keeps its true magnitude",
         {},
         "[<@?u -2147483648,1,Hello World@>]\n",
         "[" + negative_offset_notice(-2147483637) + failed_notices('u') + "] ",
         {},
         negative_offset_diagnostic(-2147483637) + failed_diagnostics('u')},
        {"a huge negative offset clamps to the smallest",
         {},
         "[<@?u -99999999999,1,Hello World@>]\n",
         "[" + negative_offset_notice(-2147483637) + failed_notices('u') + "] ",
         {},
         negative_offset_diagnostic(-2147483637) + failed_diagnostics('u')},
    });
}

// These rows sit one step outside the limits accepted above: 12 where 11 is the length, and -12,
// which becomes -1. An empty text accepts offset 0 but not 1. The page gets the handler's notice,
// then the dispatcher's and the block processor's, and the closing bracket shows that composition
// goes on after the failed block. Only offsets can fail; a length far below zero just gives an
// empty cut.
TEST(kel_handle_substring, reports_offset_errors_on_both_channels) {
    // Guards against wrong numbers, order or channel of the offset errors, and against writing text after one.
    run_cases({
        {"an offset one past the length",
         {},
         "[<@?u 12,1,Hello World@>]\n",
         "[" + beyond_length_notice(11, 12) + failed_notices('u') + "] ",
         {},
         beyond_length_diagnostic(11, 12) + failed_diagnostics('u')},
        {"a negative offset one before the start",
         {},
         "[<@?u -12,1,Hello World@>]\n",
         "[" + negative_offset_notice(-1) + failed_notices('u') + "] ",
         {},
         negative_offset_diagnostic(-1) + failed_diagnostics('u')},
        {"an empty text has no offset 1",
         {},
         "[<@?u 1,1,?u 0,0,x@>]\n",
         "[" + beyond_length_notice(0, 1) + failed_notices('u') + "] ",
         {},
         beyond_length_diagnostic(0, 1) + failed_diagnostics('u')},
        {"a negative length never fails", {}, "[<@?u 2,-2147483647,Hello@>]\n", "[] ", {}, ""},
    });
}

// The result replaces the first variable, the second keeps its value, and nothing is written to
// the page. Results are taken modulo 2^64 and read as signed: the largest value times 2 is 2^64 -
// 2, stored as -2, and 3037000500 squared is 9223372037000250000, which becomes
// -9223372036709301616 once 2^64 is subtracted. Signed overflow is undefined in C++, so plain
// int64 arithmetic cannot promise this. The smallest value divided by -1 needs separate care: its
// true quotient 2^63 does not fit, and the division instruction traps on some processors.
TEST(kel_handle_math, computes_in_wrapping_64_bit_arithmetic) {
    // Guards against wrong operand order, rounding and overflow handling in the four operations.
    run_cases({
        {"division truncates", {{"a", "7"}, {"b", "2"}}, "[<@?r/ a b@>]\n", "[] ", {{"a", "3"}, {"b", "2"}}, ""},
        {"division truncates toward zero, negative dividend",
         {{"a", "-7"}, {"b", "2"}},
         "[<@?r/ a b@>]\n",
         "[] ",
         {{"a", "-3"}},
         ""},
        {"division truncates toward zero, negative divisor",
         {{"a", "7"}, {"b", "-2"}},
         "[<@?r/ a b@>]\n",
         "[] ",
         {{"a", "-3"}},
         ""},
        {"subtraction takes the second from the first",
         {{"a", "10"}, {"b", "3"}},
         "[<@?r- a b@>]\n",
         "[] ",
         {{"a", "7"}, {"b", "3"}},
         ""},
        {"multiplication", {{"a", "-6"}, {"b", "7"}}, "[<@?r* a b@>]\n", "[] ", {{"a", "-42"}}, ""},
        {"one variable as both operands", {{"a", "5"}}, "[<@?r* a a@>]\n", "[] ", {{"a", "25"}}, ""},
        {"addition wraps past the largest value",
         {{"a", int64_max}, {"b", "1"}},
         "[<@?r+ a b@>]\n",
         "[] ",
         {{"a", int64_min}},
         ""},
        {"subtraction wraps past the smallest value",
         {{"a", int64_min}, {"b", "1"}},
         "[<@?r- a b@>]\n",
         "[] ",
         {{"a", int64_max}},
         ""},
        {"negating the smallest value wraps to itself",
         {{"a", "0"}, {"b", int64_min}},
         "[<@?r- a b@>]\n",
         "[] ",
         {{"a", int64_min}},
         ""},
        {"the product keeps its low 64 bits",
         {{"a", int64_max}, {"b", "2"}},
         "[<@?r* a b@>]\n",
         "[] ",
         {{"a", "-2"}},
         ""},
        {"a product just past the range",
         {{"a", "3037000500"}, {"b", "3037000500"}},
         "[<@?r* a b@>]\n",
         "[] ",
         {{"a", "-9223372036709301616"}},
         ""},
        {"the smallest value times -1",
         {{"a", int64_min}, {"b", "-1"}},
         "[<@?r* a b@>]\n",
         "[] ",
         {{"a", int64_min}},
         ""},
        {"the smallest value divided by -1",
         {{"a", int64_min}, {"b", "-1"}},
         "[<@?r/ a b@>]\n",
         "[] ",
         {{"a", int64_min}},
         ""},
        {"an undefined first variable comes into being",
         {{"one", "1"}},
         "[<@?r+ counter one@>]\n",
         "[] ",
         {{"counter", "1"}, {"one", "1"}},
         ""},
    });
}

// Operands clamp when read, while results wrap when computed, and the order matters.
// "99999999999999999999" becomes 2^63 - 1 first, so adding -1 gives 9223372036854775806. The huge
// negative value clamps to -2^63, and subtracting 1 then wraps to the largest value. In base 10,
// "0x10" stops at the x and counts as 0, and "1e3" counts as 1. An undefined operand counts as 0
// because its sentinel text has no leading digits; reading it does not define it, so b stays
// KEL_UNDEFINED.
TEST(kel_handle_math, reads_operands_as_strtoll_does) {
    // Guards against operand parsing that differs from strtoll's base-10 prefix rule or wraps instead of clamping.
    run_cases({
        {"trailing junk is dropped from the stored value",
         {{"a", "12abc"}, {"b", "0"}},
         "[<@?r+ a b@>]\n",
         "[] ",
         {{"a", "12"}},
         ""},
        {"leading white space is skipped",
         {{"a", " \t\n42"}, {"b", "\v\f\r1"}},
         "[<@?r+ a b@>]\n",
         "[] ",
         {{"a", "43"}},
         ""},
        {"a plus sign is allowed", {{"a", "+7"}, {"b", "-2"}}, "[<@?r* a b@>]\n", "[] ", {{"a", "-14"}}, ""},
        {"base 10 only", {{"a", "0x10"}, {"b", "1e3"}}, "[<@?r+ a b@>]\n", "[] ", {{"a", "1"}}, ""},
        {"a sign alone and two signs are 0", {{"a", "-"}, {"b", "--5"}}, "[<@?r+ a b@>]\n", "[] ", {{"a", "0"}}, ""},
        {"one past the largest value clamps",
         {{"a", "9223372036854775808"}, {"b", "0"}},
         "[<@?r+ a b@>]\n",
         "[] ",
         {{"a", int64_max}},
         ""},
        {"a huge value clamps before the sum",
         {{"a", "99999999999999999999"}, {"b", "-1"}},
         "[<@?r+ a b@>]\n",
         "[] ",
         {{"a", "9223372036854775806"}},
         ""},
        {"one past the smallest value clamps",
         {{"a", "-9223372036854775809"}, {"b", "0"}},
         "[<@?r+ a b@>]\n",
         "[] ",
         {{"a", int64_min}},
         ""},
        {"a huge negative value clamps, then wraps",
         {{"a", "-99999999999999999999999"}, {"b", "1"}},
         "[<@?r- a b@>]\n",
         "[] ",
         {{"a", int64_max}},
         ""},
        {"undefined variables read as 0", {}, "[<@?r+ a b@>]\n", "[] ", {{"a", "0"}, {"b", "KEL_UNDEFINED"}}, ""},
    });
}

// A failing command still stores its first variable. Division by zero leaves the largest value
// there, and an unknown operator stores the operand as parsed, so "007" becomes "7". The operator
// is the character directly after r: in "r + a b" it is the space, the operands are then the
// variables named + and a, and b is never read.
TEST(kel_handle_math, fails_on_division_by_zero_and_unknown_operators) {
    // Guards against a trap or a missing store on division by zero, and against skipping before the operator.
    const std::string failed = "[" + failed_notices('r') + "] ";
    // An unknown operator has no message of its own, so its rows expect just the general failure
    // lines.
    run_cases({
        {"division by zero stores the largest value",
         {{"a", "7"}, {"b", "0"}},
         "[<@?r/ a b@>]\n",
         failed,
         {{"a", int64_max}, {"b", "0"}},
         division_by_zero + failed_diagnostics('r')},
        {"an undefined divisor is zero",
         {{"a", "7"}},
         "[<@?r/ a b@>]\n",
         failed,
         {{"a", int64_max}, {"b", "KEL_UNDEFINED"}},
         division_by_zero + failed_diagnostics('r')},
        {"an unknown operator rewrites the first value in plain form",
         {{"a", "007"}, {"b", "2"}},
         "[<@?r% a b@>]\n",
         failed,
         {{"a", "7"}, {"b", "2"}},
         failed_diagnostics('r')},
        {"the space after r is the operator and + the first name",
         {{"a", "1"}, {"b", "2"}},
         "[<@?r + a b@>]\n",
         failed,
         {{"+", "0"}, {"a", "1"}, {"b", "2"}},
         failed_diagnostics('r')},
    });
}

// A value with n delimiter characters gives n + 1 tokens, empty ones included: "a,b,,c" has three
// commas and fills list[0] to list[3], with the count 4 in list[#]. By the same rule an empty
// value gives one empty token, never zero. The delimiter variable is a set of single characters,
// not a separator string, so ",;" splits at either. The original variable keeps its value.
TEST(kel_handle_explode, splits_at_every_delimiter_character) {
    // Guards against dropping empty tokens, merging delimiters, or misnaming elements and the count.
    run_cases({
        {"empty tokens count",
         {{"list", "a,b,,c"}, {"sep", ","}},
         "[<@?e list sep@>]\n",
         "[] ",
         {{"list", "a,b,,c"},
          {"list[0]", "a"},
          {"list[1]", "b"},
          {"list[2]", ""},
          {"list[3]", "c"},
          {"list[4]", "KEL_UNDEFINED"},
          {"list[#]", "4"}},
         ""},
        {"every character of the set splits",
         {{"list", "a;b,c"}, {"sep", ",;"}},
         "[<@?e list sep@>]\n",
         "[] ",
         {{"list[0]", "a"}, {"list[1]", "b"}, {"list[2]", "c"}, {"list[#]", "3"}},
         ""},
        {"delimiters at both ends",
         {{"list", ",a,"}, {"sep", ","}},
         "[<@?e list sep@>]\n",
         "[] ",
         {{"list[0]", ""}, {"list[1]", "a"}, {"list[2]", ""}, {"list[#]", "3"}},
         ""},
        {"an empty delimiter set keeps the value whole",
         {{"list", "a,b"}, {"sep", ""}},
         "[<@?e list sep@>]\n",
         "[] ",
         {{"list[0]", "a,b"}, {"list[1]", "KEL_UNDEFINED"}, {"list[#]", "1"}},
         ""},
        {"a value without delimiters is one token",
         {{"list", "abc"}, {"sep", ","}},
         "[<@?e list sep@>]\n",
         "[] ",
         {{"list[0]", "abc"}, {"list[#]", "1"}},
         ""},
        {"an empty value is one empty token",
         {{"list", ""}, {"sep", ","}},
         "[<@?e list sep@>]\n",
         "[] ",
         {{"list[0]", ""}, {"list[#]", "1"}},
         ""},
        {"indices past one digit",
         {{"l", "a b c d e f g h i j k"}, {"sp", " "}},
         "[<@?e l sp@>]\n",
         "[] ",
         {{"l[9]", "j"}, {"l[10]", "k"}, {"l[#]", "11"}},
         ""},
        {"a name with brackets gets its own appended",
         {{"a[1]", "p q"}, {"sp", " "}},
         "[<@?e a[1] sp@>]\n",
         "[] ",
         {{"a[1][0]", "p"}, {"a[1][1]", "q"}, {"a[1][#]", "2"}},
         ""},
        {"the delimiter name may come from a nested command",
         {{"list", "x,y"}, {"sep", ","}},
         "[<@?e list ?u 0,3,sepxyz@>]\n",
         "[] ",
         {{"list[0]", "x"}, {"list[1]", "y"}, {"list[#]", "2"}},
         ""},
    });
}

// The first store may overwrite an input: with list[0] as the delimiter variable, ";" is replaced
// by "x" before the second element is stored, and a later read would split at "x". Older elements
// are not removed: after a split into five and then into three, list[3] and list[4] still hold "d"
// and "e", so only list[#] tells how many are current. An undefined variable is used as its text
// KEL_UNDEFINED, both as a value, which splits at the underscore, and as a delimiter set, which is
// why "a_bKc" splits at "_" and "K".
TEST(kel_handle_explode, works_on_copies_taken_when_it_begins) {
    // Guards against reading the value or the delimiters again after the stores have changed them.
    run_cases({
        {"the delimiter variable is the first element",
         {{"list", "x;y;z"}, {"list[0]", ";"}},
         "[<@?e list list[0]@>]\n",
         "[] ",
         {{"list", "x;y;z"}, {"list[0]", "x"}, {"list[1]", "y"}, {"list[2]", "z"}, {"list[#]", "3"}},
         ""},
        {"the value is its own delimiter set",
         {{"list", "a,b"}},
         "[<@?e list list@>]\n",
         "[] ",
         {{"list", "a,b"}, {"list[0]", ""}, {"list[1]", ""}, {"list[2]", ""}, {"list[3]", ""}, {"list[#]", "4"}},
         ""},
        {"a shorter split leaves the older elements",
         {{"list", "a,b;c,d;e"}, {"both", ",;"}, {"semi", ";"}},
         "[<@?e list both@><@?e list semi@>]\n",
         "[] ",
         {{"list[0]", "a,b"},
          {"list[1]", "c,d"},
          {"list[2]", "e"},
          {"list[3]", "d"},
          {"list[4]", "e"},
          {"list[#]", "3"}},
         ""},
        {"an undefined value splits the sentinel text",
         {{"sep", "_"}},
         "[<@?e none sep@>]\n",
         "[] ",
         {{"none", "KEL_UNDEFINED"}, {"none[0]", "KEL"}, {"none[1]", "UNDEFINED"}, {"none[#]", "2"}},
         ""},
        {"an undefined delimiter variable splits at the sentinel's characters",
         {{"list", "a_bKc"}},
         "[<@?e list none@>]\n",
         "[] ",
         {{"list[0]", "a"}, {"list[1]", "b"}, {"list[2]", "c"}, {"list[#]", "3"}},
         ""},
    });
}

// A store that records every call and fails with status at call number fail_at (counting from 1).
struct recording_store {
    // Includes the failing call, since recording comes before the comparison.
    variables calls;
    // Zero never matches, because the count is already 1 at the first comparison; it stands for a
    // store that does not fail.
    std::size_t fail_at;
    int status;

    // The returned function holds a pointer to this object, so the object must outlive it and stay
    // where it is; the calls are then read from the object itself.
    kel_store as_store() {
        return [this](const char* name, const char* value) {
            calls.emplace_back(name, value);
            return calls.size() == fail_at ? status : 0;
        };
    }
};

// The count is stored last, after the elements. With three tokens it is call number 4, so a
// failure at 2 leaves neither the third element nor n[#] behind.
TEST(kel_explode_into, stops_storing_at_the_first_failing_store) {
    // Guards against storing on after a failure and against losing the failing store's own status.
    struct failure_case {
        const char* guards;
        std::size_t fail_at;
        // Serves as both the status the store fails with and the result expected back; -7 and -3
        // differ so that a fixed error value would not pass.
        int result;
        variables calls;
    };
    const failure_case cases[] = {
        {"no failure stores every element and the count",
         0,
         0,
         {{"n[0]", "a"}, {"n[1]", "b"}, {"n[2]", "c"}, {"n[#]", "3"}}},
        {"a failing element ends the storing", 2, -7, {{"n[0]", "a"}, {"n[1]", "b"}}},
        {"a failing count is the result", 4, -3, {{"n[0]", "a"}, {"n[1]", "b"}, {"n[2]", "c"}, {"n[#]", "3"}}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.guards);
        recording_store store{{}, c.fail_at, c.result};
        EXPECT_EQ(kel_explode_into("n", "a-b-c", "-", store.as_store()), c.result);
        EXPECT_EQ(store.calls, c.calls);
    }
}

// The bytes that reached the file so far.
std::string file_content(std::FILE* file) {
    // Repositioning also writes out what the FILE has buffered, so the content lacks only what the
    // output stream above it still holds back.
    std::rewind(file);
    std::string content;
    // An int keeps EOF apart from a byte of value 255, which a char could not.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) content.push_back(static_cast<char>(c));
    return content;
}

// Text written before the handler runs shows whether it flushes: explode writes nothing itself,
// yet "before " must reach the file. Math leaves even that text in the stream's own buffer, so the
// file is still empty.
TEST(text_commands, substring_and_explode_flush_their_output_and_math_does_not) {
    // Guards against a handler leaving its output, and what came before it, buffered in a page file.
    struct flush_case {
        const char* guards;
        int (*handler)(kel_context&, kel_in_stream&, kel_out_stream&);
        // Starts at the first argument and ends with the '@' of a closing tag, as these handlers
        // are called without the dispatcher.
        std::string arguments;
        std::string in_file;
    };
    const flush_case cases[] = {
        {"substring", kel_handle_substring, "0,3,Hello@", "before Hel"},
        {"explode", kel_handle_explode, "list sep@", "before "},
        {"math", kel_handle_math, "+ a b@", ""},
    };
    for (const flush_case& c : cases) {
        SCOPED_TRACE(c.guards);
        kel_context ctx;
        // Only explode uses these two; the math row's a and b stay undefined and add up as 0 + 0,
        // which succeeds.
        kel_var_set(ctx.variables, "list", "a,b");
        kel_var_set(ctx.variables, "sep", ",");
        file_ptr file(std::tmpfile());
        ASSERT_NE(file, nullptr);
        // Declared after file, so it is destroyed first, while the FILE it was given is still
        // open.
        kel_out_stream out(ctx.disk, file.get());
        out.write("before ");
        kel_in_stream in(c.arguments.data(), c.arguments.size());
        EXPECT_EQ(c.handler(ctx, in, out), 0);
        // Must be read while out is still alive, so that only the handler's own flush can account
        // for the bytes found.
        EXPECT_EQ(file_content(file.get()), c.in_file);
    }
}

}  // namespace
