/*
 * Checks kel_filled against a table of formats, values and expected texts, in which only %s takes
 * a value: 100% %d %s with x gives 100% %d x.
 */
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "filled_text.h"

namespace {

struct filled_case {
    std::string_view format;
    // The list does not own its strings; as each row is initialized in place, the array behind it
    // lives as long as cases.
    std::initializer_list<std::string_view> values;
    std::string_view filled;
};

TEST(kel_filled, puts_each_value_at_its_conversion_in_turn) {
    const filled_case cases[] = {
        {"no conversion", {}, "no conversion"},
        {"(%s is %s); raise it", {"fs.x", "8192"}, "(fs.x is 8192); raise it"},
        {"%s%s", {"a", "b"}, "ab"},
        {"at the end %s", {"end"}, "at the end end"},
        // A value that holds a conversion is not filled again.
        {"%s and %s", {"%s", "b"}, "%s and b"},
        {"empty \"%s\"", {""}, "empty \"\""},
        {"too few %s %s", {"one"}, "too few one %s"},
        {"too many %s", {"one", "two"}, "too many one"},
        {"100% %d %s", {"x"}, "100% %d x"},
        {"%", {"x"}, "%"},
    };
    for (const filled_case& c : cases) EXPECT_EQ(kel_filled(c.format, c.values), c.filled) << c.format;
}

}  // namespace
