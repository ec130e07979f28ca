// The minifier run in-process over in-memory sources: its action table,
// its literals and its failures.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "file_ptr.h"
#include "jsmin.h"
#include "memory_files.h"

namespace {

// Output and error are compared together, so a case fails if either differs.
struct minified {
    std::string output;
    std::string error;  // the failure's message, empty after a complete run
    bool operator==(const minified&) const = default;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside the struct.
// Quoting both strings makes newlines and control bytes visible in a failure.
void PrintTo(const minified& m, std::ostream* os) {
    *os << testing::PrintToString(m.output) << " with error " << testing::PrintToString(m.error);
}

// A null message means a complete run and becomes an empty error. The output is taken after the
// run in either case, so a failed run still shows what it wrote.
minified minify(std::string_view source) {
    const file_ptr in = file_holding(source);
    memory_output out;
    const char* message = jsmin_stream(in.get(), out.get());
    return {out.take(), message != nullptr ? message : ""};
}

struct table_case {
    std::string source;
    std::string expected;
};

// For sources that must succeed: an unexpected error message fails the case even when the output
// matches.
void expect_table(const std::vector<table_case>& table) {
    for (const table_case& c : table) {
        SCOPED_TRACE(testing::PrintToString(c.source));
        EXPECT_EQ(minify(c.source), (minified{c.expected, ""}));
    }
}

constexpr const char* unterminated_comment = "Unterminated comment.";
constexpr const char* unterminated_string = "Unterminated string literal.";
constexpr const char* unterminated_set = "Unterminated set in Regular Expression literal.";
constexpr const char* unterminated_regex = "Unterminated Regular Expression literal.";

// The run begins as if a newline came before the source, and that newline follows the ordinary
// rules. It survives before "a" or "(" and is dropped before ";" or a quote. Leading white space
// and comments merge into it, so "\n \t\r\n a" still gives one newline.
TEST(jsmin, leading_newline_only_before_identifiers_and_opening_characters) {
    expect_table({
        {"", ""},
        {"a", "\na"},
        {"{}", "\n{}"},
        {"[1]", "\n[1]"},
        {"(f)", "\n(f)"},
        {"+a", "\n+a"},
        {"-a", "\n-a"},
        {"!a", "\n!a"},
        {"~a", "\n~a"},
        {"'s'", "'s'"},
        {"\"s\"", "\"s\""},
        {"`s`", "`s`"},
        {"/x/", "/x/"},
        {";a", ";a"},
        {"}", "}"},
        {"\n \t\r\n a", "\na"},
        {"/* c */ a", "\na"},
        {"// c\na", "\na"},
    });
}

// White space is written only when the character after it calls for it. At the end of the source
// nothing does, so "a \n\t\n" leaves just the "a" and its leading newline.
TEST(jsmin, trailing_white_space_and_comments_leave_nothing) {
    expect_table({
        {"a \n\t\n", "\na"},
        {"a; // end", "\na;"},
        {"a;\n/* end */\n", "\na;"},
        {"}\r\n", "}"},
        {"x\n\n\n", "\nx"},
    });
}

// A newline needs consent from both sides: "a\n=b" loses it because of the "=", and ";\nx" because
// of the ";". A run holding any newline counts as a newline, so "a \n b" becomes "a\nb" and not "a
// b".
TEST(jsmin, white_space_kept_only_where_the_action_table_needs_it) {
    expect_table({
        {"a  b", "\na b"},
        {"a\n\nb", "\na\nb"},
        {"a \n b", "\na\nb"},
        {"a = b ;", "\na=b;"},
        {"f ( x )", "\nf(x)"},
        {"; a", ";a"},
        // A newline stays before these ...
        {"a\n{", "\na\n{"},
        {"a\n[b]", "\na\n[b]"},
        {"a\n(b)", "\na\n(b)"},
        {"a\n+b", "\na\n+b"},
        {"a\n-b", "\na\n-b"},
        {"a\n!b", "\na\n!b"},
        {"a\n~b", "\na\n~b"},
        {"a\nb", "\na\nb"},
        // ... but not before other punctuation.
        {"a\n=b", "\na=b"},
        {"a\n.b", "\na.b"},
        {"a\n;", "\na;"},
        // A newline stays after these ...
        {"}\nx", "}\nx"},
        {"]\nx", "]\nx"},
        {")\nx", ")\nx"},
        {"x+\ny", "\nx+\ny"},
        {"x-\ny", "\nx-\ny"},
        {"'s'\nx", "'s'\nx"},
        {"\"s\"\nx", "\"s\"\nx"},
        {"`s`\nx", "`s`\nx"},
        // ... but not after other punctuation.
        {";\nx", ";x"},
        {"=\nx", "=x"},
        {"{\nx", "\n{x"},
        {",\nx", ",x"},
    });
}

TEST(jsmin, identifier_characters_keep_the_space_between_them) {
    // Each character c is put between two letters as "x c y".
    const std::string identifier = "azAZ09_$\\\x7f\x80\xff";
    // These drop the space on both sides, so "x @ y" becomes "x@y".
    const std::string other = "@[^{~:#";
    std::vector<table_case> table;
    // The std::string on the left makes + append the character; with a bare literal it would move
    // a pointer instead.
    for (char c : identifier) table.push_back({std::string("x ") + c + " y", std::string("\nx ") + c + " y"});
    for (char c : other) table.push_back({std::string("x ") + c + " y", std::string("\nx") + c + "y"});
    expect_table(table);
}

// Joining "+ +" would make "++", a different operator. The space depends on white space standing
// right before the second operator: "a+-b" gains none, and "a++ + b" keeps its first two signs
// together and separates the third. A comment counts as that white space.
TEST(jsmin, space_kept_between_two_operators_that_white_space_separated) {
    expect_table({
        {"a + b", "\na+b"},
        {"a + +b", "\na+ +b"},
        {"a - -b", "\na- -b"},
        {"a + -b", "\na+ -b"},
        {"a+ +b", "\na+ +b"},
        {"a +b", "\na+b"},
        {"a+-b", "\na+-b"},
        {"a++ + b", "\na++ +b"},
        {"a - - - b", "\na- - -b"},
        {"a * -b", "\na* -b"},
        {"a / -b", "\na/ -b"},
        {"a +/* c */+b", "\na+ +b"},
        // The newline is kept after "+" anyway, so no second one is written.
        {"a +\n+b", "\na+\n+b"},
    });
}

TEST(jsmin, comments_become_one_space_or_their_newline) {
    expect_table({
        {"x/* c */y", "\nx y"},
        {"x/**/y", "\nx y"},
        {"x /* a * / b */ y", "\nx y"},
        {"x/*** c ***/y", "\nx y"},
        {"x /*/ c */ y", "\nx y"},
        {"x /* one\ntwo */ y", "\nx y"},
        {"f(/* c */)", "\nf()"},
        {"x // c\ny", "\nx\ny"},
        {"x // c", "\nx"},
        {"x // c\r\ny", "\nx\ny"},
        {"x = a // c\n+b", "\nx=a\n+b"},
        {"a / b", "\na/b"},
    });
}

// The mapping is made as characters are read, before anything decides whether they belong to a
// literal. "\r\n" turns into two newlines, which then collapse into one outside literals. The
// source with a zero byte needs its explicit length, and the split strings stop "b" from being
// read as another hex digit.
TEST(jsmin, control_characters_become_spaces_and_carriage_returns_newlines) {
    expect_table({
        {"a\tb", "\na b"},
        {std::string("a\0b", 3), "\na b"},
        {"a\x01"
         "b",
         "\na b"},
        {"a\x0b"
         "b",
         "\na b"},
        {"a\x0c"
         "b",
         "\na b"},
        {"a\x1f"
         "b",
         "\na b"},
        {"a\rb", "\na\nb"},
        {"a\r\nb", "\na\nb"},
        {"a\r\r\n\nb", "\na\nb"},
        // Literals are copied, but their control characters are mapped too.
        {"s='a\tb'", "\ns='a b'"},
        {"s='a\rb'", "\ns='a\nb'"},
        {"s='a\x01"
         "b'",
         "\ns='a b'"},
        {"x=/a\tb/", "\nx=/a b/"},
    });
}

// Held in a signed char, 0xff would equal EOF and end the run early. As a character above 126 it
// also counts as part of an identifier, which is why "a \xff" keeps its space.
TEST(jsmin, byte_ff_is_an_ordinary_character_not_the_end_of_input) {
    expect_table({
        {"\xff", "\n\xff"},
        {"a\xff", "\na\xff"},
        {"a\xff"
         "b",
         "\na\xff"
         "b"},
        {"\xff a", "\n\xff a"},
        {"a \xff", "\na \xff"},
        {"s='\xff'", "\ns='\xff'"},
        {"x=/\xff/", "\nx=/\xff/"},
        {"/*\xff*/a", "\na"},
        {"a//\xff\nb", "\na\nb"},
    });
}

// The two bytes after 0xEF are not checked: "\xEFxyz" loses "x" and "y" as well and leaves "z". A
// source shorter than three bytes ends up empty without failing.
TEST(jsmin, leading_ef_drops_three_bytes_whatever_they_are) {
    expect_table({
        {"\xEF\xBB\xBF"
         "a",
         "\na"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB", ""},
        {"\xEF", ""},
        {"\xEFxyz", "\nz"},
        {"\xEF\xBB\xBF// c\nx", "\nx"},
        {"\xEF\xBB\xBF'a'", "'a'"},
        // Only the first byte of the source is looked at.
        {"a\xEF\xBB\xBF", "\na\xEF\xBB\xBF"},
        {" \xEF\xBB\xBF"
         "a",
         "\n\xEF\xBB\xBF"
         "a"},
    });
}

// Only the quote that opened a literal closes it, and an escaped character is never taken for that
// quote. In 'a\\' the second backslash is the escaped one, so the quote after it does close and
// the spaces around "+ b" are dropped again. Text that looks like a comment stays when it is
// inside quotes.
TEST(jsmin, string_literals_are_copied_whole) {
    expect_table({
        {"s = 'a  b'", "\ns='a  b'"},
        {"s = \"a 'b' c\"", "\ns=\"a 'b' c\""},
        {"s = 'a \"b\" `c`'", "\ns='a \"b\" `c`'"},
        {"s = `a ${b}  c`", "\ns=`a ${b}  c`"},
        {"s = `a\n  b`", "\ns=`a\n  b`"},
        {"s = 'it\\'s  x'", "\ns='it\\'s  x'"},
        {"s = \"a\\\"  b\"", "\ns=\"a\\\"  b\""},
        {"s = `a\\`  b`", "\ns=`a\\`  b`"},
        {"s = 'a\\\\' + b", "\ns='a\\\\'+b"},
        {"s = 'a\\\nb'", "\ns='a\\\nb'"},
        {"s = '/* a */ // b'", "\ns='/* a */ // b'"},
        {"s = ''", "\ns=''"},
        {"'a' + 'b'", "'a'+'b'"},
        {"f('a', \"b\", `c`)", "\nf('a',\"b\",`c`)"},
    });
}

TEST(jsmin, slash_after_these_characters_starts_a_regular_expression) {
    // The space inside "/ a/" survives only when the literal is recognised.
    std::vector<table_case> table;
    // "*" and "/" also start a literal but are missing from this list, because their output needs
    // an extra space and does not fit the pattern built here.
    for (char c : std::string("(,=:[!&|?+-~{};"))
        table.push_back({std::string("x") + c + "/ a/", std::string("\nx") + c + "/ a/"});
    // Without a space these two would write a comment's opening.
    table.push_back({"x/ / a/", "\nx/ / a/"});
    table.push_back({"x * / a/", "\nx* / a/"});
    // After anything else the slash is a division.
    table.push_back({"x) / a/", "\nx)/a/"});
    // A closing bracket ends a value, so the slash divides and the space before "a" goes.
    table.push_back({"x] / a/", "\nx]/a/"});
    table.push_back({"x / a/", "\nx/a/"});
    // The last character decides, not the word: "return" ends in an identifier character, so its
    // slash is taken for a division.
    table.push_back({"return / a/", "\nreturn/a/"});
    // A newline is not among those characters, so a literal that begins a
    // line is taken for a division too.
    table.push_back({"x +\n/ a/", "\nx+/a/"});
    expect_table(table);
}

// Double spaces show that the copy is exact, since outside a literal they would shrink or vanish.
// A slash in a set or after a backslash does not end the literal, and neither does an escaped "]"
// end the set. In "a / /x/" the first slash divides and the second opens the literal.
TEST(jsmin, regular_expression_literals_are_copied_whole) {
    expect_table({
        {"x = /a  b/g", "\nx=/a  b/g"},
        {"x = /[/*]  /", "\nx=/[/*]  /"},
        {"x = /\\/  /", "\nx=/\\/  /"},
        {"x = /[\\]/  ]/", "\nx=/[\\]/  ]/"},
        {"x = /'  \"/", "\nx=/'  \"/"},
        {"x = /a/.test(s)", "\nx=/a/.test(s)"},
        {"a / /x/", "\na/ /x/"},
    });
}

TEST(jsmin, unterminated_literals_and_comments_fail_keeping_the_output_so_far) {
    struct error_case {
        std::string source;
        minified expected;
    };
    const std::vector<error_case> table = {
        {"/*", {"", unterminated_comment}},
        {"/*/", {"", unterminated_comment}},
        {"/* x *", {"", unterminated_comment}},
        {"a /* x", {"\na", unterminated_comment}},
        {"s = 'abc", {"\ns='abc", unterminated_string}},
        {"s = \"abc'", {"\ns=\"abc'", unterminated_string}},
        {"s = `abc", {"\ns=`abc", unterminated_string}},
        {"s = 'a\\", {"\ns='a\\", unterminated_string}},
        {"x = /[a", {"\nx=/[a", unterminated_set}},
        {"x = /[a\\", {"\nx=/[a\\", unterminated_set}},
        {"x = /[a\\]", {"\nx=/[a\\]", unterminated_set}},
        {"x = /a//", {"\nx=/a", unterminated_set}},
        {"x = /a/*b*/", {"\nx=/a", unterminated_set}},
        {"x = /a", {"\nx=/a", unterminated_regex}},
        {"x = /a\\", {"\nx=/a\\", unterminated_regex}},
        {"x = /[a]b", {"\nx=/[a]b", unterminated_regex}},
    };
    for (const error_case& c : table) {
        SCOPED_TRACE(testing::PrintToString(c.source));
        EXPECT_EQ(minify(c.source), c.expected);
    }
}

TEST(jsmin, run_after_a_failed_run_starts_from_a_fresh_state) {
    // Guards against the pushed-back "/" of a failed run leaking into the next run.
    ASSERT_EQ(minify("x = /a//"), (minified{"\nx=/a", unterminated_set}));
    // The leading newline matters here too: it shows that the second run began with its usual
    // starting state.
    EXPECT_EQ(minify("b"), (minified{"\nb", ""}));
}

}  // namespace
