// The compile-time reading of the message texts' conversions, which stands in
// for -Wformat now that the texts live in a table, and the table's own rules.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "message_formats.h"
#include "messages.h"

namespace {

using kind = kel_argument;

struct conversions_case {
    std::string_view format;
    bool valid;
    std::vector<kind> kinds;
};

// Copies just the first count kinds, since the entries after them do not belong to the format and
// would upset the comparison with the expected list.
std::vector<kind> kinds_of(const kel_conversions& found) {
    return {found.kinds.begin(), found.kinds.begin() + static_cast<std::ptrdiff_t>(found.count)};
}

TEST(message_formats, read_each_conversion_the_tables_use) {
    // The reader takes a narrower set than printf, so %f, %u and %*d are refused; a fixed width as
    // in %-5d passes, but one taken from an argument does not. %% adds no kind, and %c counts as
    // an int because a char is promoted when passed.
    const std::vector<conversions_case> cases = {
        {"no conversion\n", true, {}},
        {"100%% sure", true, {}},
        {"%c (dec: %d)", true, {kind::int_value, kind::int_value}},
        {"%i", true, {kind::int_value}},
        {"(%ld) and (%d)", true, {kind::long_value, kind::int_value}},
        {"%lu bytes", true, {kind::unsigned_long_value}},
        {"%llu passes", true, {kind::unsigned_long_long_value}},
        {"%zu to %zu of %zu", true, {kind::size_value, kind::size_value, kind::size_value}},
        {"\"%s\": %s", true, {kind::text, kind::text}},
        {"%-5d", true, {kind::int_value}},
        {"%*d", false, {}},
        {"%f", false, {}},
        {"%u", false, {}},
        {"%lld", false, {}},
        {"%zd", false, {}},
        {"%lc", false, {}},
        {"%", false, {}},
        {"%d%d%d%d%d%d%d%d%d", false, {}},
    };
    for (const conversions_case& c : cases) {
        const kel_conversions found = kel_conversions_of(c.format);
        EXPECT_EQ(found.valid, c.valid) << c.format;
        // The kinds of a refused format are not compared, so its row leaves them empty.
        if (c.valid) {
            EXPECT_EQ(kinds_of(found), c.kinds) << c.format;
        }
    }
}

TEST(message_formats, take_only_the_promoted_type_of_each_conversion) {
    // Both character types are promoted to int, so they fit %c as well as %d.
    static_assert(kel_format_fits<unsigned char, signed char>("%c (dec: %d)", true));
    static_assert(kel_format_fits<const char*, int>("\"%s\" nested more than %d deep", true));
    static_assert(kel_format_fits<std::size_t>("%zu", true));
    static_assert(!kel_format_fits<long>("%d", true));
    static_assert(!kel_format_fits<int>("%ld", true));
    static_assert(!kel_format_fits<int>("%s", true));
    static_assert(!kel_format_fits<std::string>("%s", true));
    // The type itself must match, not its size: unsigned long is refused for %llu even where both
    // are 64 bits wide.
    static_assert(!kel_format_fits<unsigned long>("%llu", true));
    static_assert(!kel_format_fits<int, int>("%d", true));
    // False lets surplus arguments follow the ones the format uses, as when a notice is given its
    // diagnostic's longer list; too few, or the wrong order, still fails.
    static_assert(kel_format_fits<int, int>("%d", false));
    static_assert(!kel_format_fits<int>("%d %d", false));
    static_assert(!kel_format_fits<const char*, int>("%d %s", false));
    EXPECT_FALSE((kel_format_fits<double>("%d", true)));
}

// Equal lists pass, and so does an empty shorter one. The count is checked first so that the loop
// stays within the kinds longer really has: %s alone is a prefix of %s then %d, but not of %d then
// %s.
bool is_prefix(const kel_conversions& shorter, const kel_conversions& longer) {
    if (shorter.count > longer.count) return false;
    for (std::size_t at = 0; at < shorter.count; ++at)
        if (shorter.kinds[at] != longer.kinds[at]) return false;
    return true;
}

// A notice shows some of the diagnostic's arguments, in its order, so that one
// list of arguments is right for both.
TEST(messages, give_each_notice_the_first_arguments_of_its_diagnostic) {
    for (const kel_message_texts& entry : kel_messages) {
        const auto index = static_cast<int>(entry.name);
        // The index is printed because an entry failing here has no text to show.
        EXPECT_TRUE(entry.notice != nullptr || entry.diagnostic != nullptr) << index;
        for (const char* text : {entry.notice, entry.diagnostic})
            if (text != nullptr) {
                EXPECT_TRUE(kel_conversions_of(text).valid) << text;
                EXPECT_TRUE(std::string_view(text).ends_with('\n')) << text;
            }
        if (entry.notice != nullptr) {
            EXPECT_TRUE(std::string_view(entry.notice).starts_with('\n')) << entry.notice;
        }
        if (entry.notice != nullptr && entry.diagnostic != nullptr) {
            EXPECT_TRUE(is_prefix(kel_conversions_of(entry.notice), kel_conversions_of(entry.diagnostic)))
                << entry.notice;
        }
    }
}

// A warning is one line: the reporter drops its final newline and puts the
// place before it.
TEST(messages, end_each_warning_with_its_only_newline) {
    for (const kel_warning_text& entry : kel_warnings) {
        const std::string_view text = entry.text;
        EXPECT_TRUE(kel_conversions_of(text).valid) << text;
        // The search finds the first newline, so an earlier one shows up as a smaller position:
        // "ab\n" gives 2 against 2, but "a\nb\n" gives 1 against 3.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    }
}

// A reason follows "kel_compose_page: " on a line, or "FAILURE!!! (" inside one.
TEST(messages, keep_each_reason_of_a_failed_page_inside_its_line) {
    for (const kel_page_failure_text& entry : kel_page_failures) {
        const std::string_view text = entry.text;
        EXPECT_TRUE(kel_conversions_of(text).valid) << text;
        // Unlike a warning, a reason may not even end in a newline, as that would break the line
        // around it.
        EXPECT_EQ(text.find('\n'), std::string_view::npos) << text;
    }
}

}  // namespace
