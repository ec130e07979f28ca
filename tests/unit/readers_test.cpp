/*
 * Checks what the argument readers return for fixed inputs and, just as strictly, what they leave
 * behind in the stream. A table row goes through check(), which reads one argument from an
 * in-memory stream with kel_commands_get_value, or with kel_commands_get_string where the row has
 * no break set, and then drains what remains. Nested commands look up variables that the fixture
 * sets before each test. The tests at the end call the helpers directly, for results that a word
 * and its remainder do not show.
 */
#include <string>

#include <gtest/gtest.h>

#include "context.h"
#include "kelcommands.h"
#include "kelvar.h"

namespace {

std::string rest_of(kel_in_stream& in) {
    std::string rest;
    // The character stays an int until it has been compared with the end marker, so a byte 255 in
    // the rest is kept as text.
    for (int c = in.get(); c != kel_in_stream::end_of_input; c = in.get()) rest.push_back(static_cast<char>(c));
    return rest;
}

struct reader_case {
    const char* guards;
    std::string input;
    const kel_break_set* breaks;  // null for the quoted-string reader
    std::string word;
    std::string rest;  // what the reader left in the stream
};

class readers : public testing::Test {
protected:
    // Shared by the rows of one test, so a variable set by a row such as "a?s y 1@z" is still
    // there for the rows after it. Another test gets a new fixture and a new context.
    kel_context ctx;

    void SetUp() override {
        kel_var_set(ctx.variables, "x", "abc");
        // Holds a space and an '@', both breaks of the word set, so a splice that was scanned for
        // breaks would stop at "a".
        kel_var_set(ctx.variables, "sp", "a b@c");
    }

    void check(const reader_case& c) {
        // The size is passed because some inputs hold NUL bytes, where a C string would end.
        kel_in_stream in(c.input.data(), c.input.size());
        const std::string word = c.breaks != nullptr ? kel_commands_get_value(ctx, in, *c.breaks)
                                                     : kel_commands_get_string(ctx, in);
        EXPECT_EQ(word, c.word) << c.guards;
        EXPECT_EQ(rest_of(in), c.rest) << c.guards;
    }
};

const kel_break_set* const word = &KEL_WORD_BREAK_SET;
const kel_break_set* const list = &KEL_LIST_BREAK_SET;
const kel_break_set* const tail = &KEL_CHARS_TO_BREAK_VALUE;

TEST_F(readers, bare_words_end_at_their_break_set) {
    // In the seven-byte row the list reader runs over the NUL and the 'c' up to the space, then
    // the word is cut at the NUL. The 'c' therefore appears neither in the word nor in the rest.
    const reader_case cases[] = {
        {"separators are skipped and the break is consumed", " \n,;@abc def", word, "abc", "def"},
        {"a tab is no separator", "\tabc ", word, "\tabc", ""},
        {"a carriage return is no separator", "\rabc ", word, "\rabc", ""},
        {"a real byte 255 is skipped like a separator",
         "\xff"
         "abc@",
         word, "abc", ""},
        {"the word set ends at a byte 255",
         "ab\xff"
         "cd",
         word, "ab", "cd"},
        {"the word set ends at NUL", std::string("ab\0cd", 5), word, "ab", "cd"},
        {"the word set does not end at a comma", "a,b c", word, "a,b", "c"},
        {"the list set ends at a comma", "a,b", list, "a", "b"},
        {"the list set ends at a semicolon", "a;b", list, "a", "b"},
        {"the list set keeps a newline", "a\nb c", list, "a\nb", "c"},
        {"the list set stores 255 and cuts at NUL",
         std::string("a\xff"
                     "b\0c d",
                     7),
         list,
         "a\xff"
         "b",
         "d"},
        {"the tail set runs to the next '@'", " Home Page, and more \n@>", tail, "Home Page, and more \n", ">"},
        {"the end of input ends a word", "abc", word, "abc", ""},
        {"an input of separators gives the empty word", " ,;\n", word, "", ""},
        {"the closing tag's '>' becomes the word of a missing argument", "@>text more", word, ">text", "more"},
    };
    for (const auto& c : cases) check(c);
}

TEST_F(readers, a_nested_command_is_spliced_and_ends_the_word) {
    // In "pre?g x rest" the command takes "x" as its own argument and consumes the space, "abc" is
    // appended to "pre", and the outer word ends there without looking for a break of its own.
    const reader_case cases[] = {
        {"text before the '?' stays", "pre?g x rest", word, "preabc", "rest"},
        {"spliced break characters are ordinary", "?g sp@tail", word, "a b@c", "tail"},
        {"nested commands nest", "?g ?g name@", tail, "KEL_UNDEFINED", ""},
        {"a command that writes nothing leaves the text before it", "a?s y 1@z", word, "a", "z"},
        {"the dispatcher's notice lands in the word", "?q rest", word, "\nKelmora unknown command q\n", " rest"},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) check(c);
    testing::internal::GetCapturedStderr();
}

TEST_F(readers, quoted_strings_escape_only_the_double_quote) {
    // The inputs start after the opening quote, so a leading quote already closes the text.
    const reader_case cases[] = {
        {"the closing quote is consumed", "Home\" after", nullptr, "Home", " after"},
        {"an escaped quote", "a\\\"b\"", nullptr, "a\"b", ""},
        {"a backslash cannot escape a backslash", "a\\\\\"b\"", nullptr, "a\\\"b", ""},
        {"a quote after an escaped quote closes", "\\\"\"x", nullptr, "\"", "x"},
        {"other backslashes stay", "a\\nb\"", nullptr, "a\\nb", ""},
        {"nothing runs or is skipped inside", " @>\n?g x #\"", nullptr, " @>\n?g x #", ""},
        {"two quotes give the empty text", "\"x", nullptr, "", "x"},
        {"the end of input ends the text", "abc", nullptr, "abc", ""},
        {"a byte 255 is text",
         "a\xff"
         "b\"",
         nullptr,
         "a\xff"
         "b",
         ""},
    };
    for (const auto& c : cases) check(c);
}

TEST_F(readers, words_longer_than_a_buffer_step_come_back_whole) {
    const std::string long_word(1000, 'w');
    kel_var_set(ctx.variables, "long", long_word.c_str());
    const reader_case cases[] = {
        {"a long literal word", long_word + " x", word, long_word, "x"},
        {"a word that is long only through its splice", "ab?g long@", word, "ab" + long_word, ""},
        {"a long quoted text", long_word + "\"", nullptr, long_word, ""},
    };
    for (const auto& c : cases) check(c);
}

// The answers differ by set: NUL breaks a word but not a list item, which is why the list reader
// can run past one.
TEST(char_in_array, compares_all_four_bytes) {
    EXPECT_EQ(char_in_array('\0', KEL_WORD_BREAK_SET), 1);
    EXPECT_EQ(char_in_array('\0', KEL_LIST_BREAK_SET), 0);
    EXPECT_EQ(char_in_array(255, KEL_LIST_BREAK_SET), 0) << "the list set holds no 255";
    EXPECT_EQ(char_in_array(255, KEL_CHARS_TO_BREAK_VALUE), 1);
    EXPECT_EQ(char_in_array(' ', KEL_CHARS_TO_BREAK_VALUE), 0);
}

TEST(kel_commands_check_for_command, does_nothing_without_a_question_mark) {
    kel_context ctx;
    kel_in_stream in("?g x", 4);
    std::string w = "ab";
    // Only the current character decides: the '?' still waiting in the stream must not start a
    // command.
    int current = 'c';
    EXPECT_EQ(kel_commands_check_for_command(ctx, current, w, in), 132);
    EXPECT_EQ(w, "ab");
    EXPECT_EQ(in.position(), 0u);
}

TEST(kel_commands_skip_separator_chars, returns_the_first_other_character_or_the_end) {
    // The tab is consumed by the call that returns it, so the second call finds only the end.
    kel_in_stream in(" ,\t", 3);
    EXPECT_EQ(kel_commands_skip_separator_chars(in), '\t');
    EXPECT_EQ(kel_commands_skip_separator_chars(in), kel_in_stream::end_of_input);
}

}  // namespace
