#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_text.h"

TEST(kel_append_shown_json, writes_the_shown_text_as_a_string_that_any_json_parser_reads) {
    struct json_case {
        std::string text;
        std::string json;  // between its quotes
    };
    const std::vector<json_case> cases = {
        {"", ""},
        {"plain.kel", "plain.kel"},
        // JSON's own escapes: a quote ends the string, a backslash begins an escape.
        {"File \"a\" not found", "File \\\"a\\\" not found"},
        {"back\\slash", "back\\\\slash"},
        // Control bytes as the text form shows them, "\n" read back as a backslash and an n.
        {"two\nlines", "two\\\\nlines"},
        {"a\tb", "a\\\\tb"},
        {"\x1b[1m\r", "\\\\x1b[1m\\\\x0d"},
        {std::string("\0x", 2), "\\\\x00x"},
        {"\x7f", "\\\\x7f"},
        // Valid UTF-8 as it is, of each length, the last code point included.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
        // No JSON string holds these bytes: each is shown as an escape, and what follows is read afresh.
        {"caf\xe9.kel", "caf\\\\xe9.kel"},
        {"\x80", "\\\\x80"},
        {"\xc0\xaf", "\\\\xc0\\\\xaf"},                        // an overlong "/"
        {"\xe0\x80\xaf", "\\\\xe0\\\\x80\\\\xaf"},             // an overlong three-byte form
        {"\xed\xa0\x80", "\\\\xed\\\\xa0\\\\x80"},             // a surrogate
        {"\xf4\x90\x80\x80", "\\\\xf4\\\\x90\\\\x80\\\\x80"},  // past U+10FFFF
        {"\xf5\x80\x80\x80", "\\\\xf5\\\\x80\\\\x80\\\\x80"},
        {"\xff\xfe", "\\\\xff\\\\xfe"},
        {"\xe2\x82", "\\\\xe2\\\\x82"},                    // cut at the end
        {"\xe2\x82x\xc3\xa9", "\\\\xe2\\\\x82x\xc3\xa9"},  // cut before an ASCII byte
        {"\xc3\"", "\\\\xc3\\\""},
    };
    for (const json_case& c : cases) {
        std::string json = "{\"message\":";
        kel_append_shown_json(json, c.text);
        EXPECT_EQ(json, "{\"message\":\"" + c.json + "\"") << testing::PrintToString(c.text);
    }
}
