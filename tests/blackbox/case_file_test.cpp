// The case-file reader: its body rules, and loud failure on malformed files.
#include <gtest/gtest.h>

#include "case_file.h"

namespace {

using namespace std::string_literals;

// Parses the text under the file name "t.cases", which is why the expected errors further down
// start with that name. The count is checked first because front() on an empty vector is
// undefined. A text with no case or with several throws, and gtest reports that as a failure of
// the calling test. The case is returned by value, so it outlives the local vector.
page_case only_case(std::string_view text) {
    const std::vector<page_case> cases = parse_case_file(text, "t.cases");
    if (cases.size() != 1) throw std::runtime_error("expected one case");
    return cases.front();
}

TEST(case_file, plain_body_lines_each_end_with_a_newline_and_trailing_blank_lines_do_not_count) {
    // Guards against a blank separator line between cases leaking into the last body.
    const page_case c = only_case(
        "preamble text is free\n"
        "%% case c: plain bodies\n"
        "%% run compose-page a.kel out.html\n"
        "%% file a.kel\n"
        "#comment\n"
        "\n"
        "<@?g x@>\n"
        "\n"
        "\n"
        "%% stdout\n"
        "%% stderr\n"
        "usage\n");
    // ASSERT stops the test here when the count is wrong, since the next lines index files[0].
    ASSERT_EQ(c.files.size(), 1u);
    EXPECT_EQ(c.files[0].path, "a.kel");
    // The section has five lines: "#comment", an empty one, "<@?g x@>" and two empty ones. The
    // first empty line stands between text and is kept as a bare newline. The last two only
    // separate sections and are dropped.
    EXPECT_EQ(c.files[0].bytes, "#comment\n\n<@?g x@>\n");
    // A section header with no body gives an empty text, not a single newline.
    EXPECT_EQ(c.out.text, "");
    EXPECT_EQ(c.err.text, "usage\n");
    // No status header is given, so this is the default of the struct.
    EXPECT_EQ(c.status, 0);
}

TEST(case_file, escaped_bodies_join_their_lines_and_decode_every_escape) {
    // Guards against a lost NUL, 255 byte, final space or repeated run in an escaped body.
    const page_case c = only_case(
        "%% case c: escaped bodies\n"
        "%% run compose-page a.kel out.html\n"
        "%% file a.kel escaped\n"
        "A\\0B\\xFF\\xfe\\\\n\n"
        "\\n\\t\\r\\s\n"
        "\\{3:ab}|\\{2:\\x00}\n"
        "%% expect-file out.html escaped\n"
        "Hi\\s\n");
    // Body line one gives A, NUL, B, 0xFF, 0xFE, a backslash and the letter n, because the doubled
    // backslash is used up before the n is looked at. Line two gives newline, tab, return and
    // space. Line three gives "ab" three times, a bar, and two NULs from an escape nested in a
    // repeat. No newline is put between the lines. The s suffix is needed: without it the expected
    // literal would end at its first NUL and hold just "A".
    EXPECT_EQ(c.files[0].bytes, "A\0B\xFF\xFE\\n\n\t\r ababab|\0\0"s);
    // The final space has to be written as \s, since a raw one at the end of a body line is
    // refused, as the table of malformed files shows.
    EXPECT_EQ(c.expect_files[0].content.text, "Hi ");
}

TEST(case_file, run_words_split_at_spaces_with_quotes_for_empty_and_spaced_words) {
    // Guards against dropping an empty argument such as compose-dir's empty extension.
    const page_case c = only_case(
        "%% case c: arguments\n"
        "%% run compose-dir src/ \"out dir/\" \"\" d/\\{3:x}\n"
        "%% status 1\n");
    EXPECT_EQ(c.program, "compose-dir");
    // The program name is the first word and is not repeated among the arguments. Quotes group
    // "out dir/" into one word and are removed, the bare pair stays as an empty argument, and
    // d/\{3:x} shows that escapes are decoded in run words too, giving d/xxx.
    EXPECT_EQ(c.args, (std::vector<std::string>{"src/", "out dir/", "", "d/xxx"}));
    EXPECT_EQ(c.status, 1);
}

TEST(case_file, options_choose_the_comparison) {
    // Guards against an unordered or regex option being read as exact.
    const page_case c = only_case(
        "%% case c: options\n"
        "%% run compose-dir src/ out/\n"
        "%% stdout regex\n"
        "KEL_STRING_[a-zA-Z0-9]{26}\\x20\n"
        "%% stderr unordered\n"
        "b\n"
        "a\n"
        "%% expect-file out/a.html escaped unordered\n"
        "x\n"
        "%% expect-file out/b.html unordered\n"
        "y\n"
        "%% absent out/c.html\n"
        "%% no-other-files\n");
    EXPECT_EQ(c.out.mode, match_mode::regex);
    // A regex body keeps its backslashes, so \x20 reaches the pattern as four characters for the
    // regex engine to read. The newline after the last line is dropped, otherwise the pattern
    // would demand one more newline in the output.
    EXPECT_EQ(c.out.text, "KEL_STRING_[a-zA-Z0-9]{26}\\x20");
    EXPECT_EQ(c.err.mode, match_mode::unordered_lines);
    ASSERT_EQ(c.expect_files.size(), 2u);
    // On an expected file the word unordered marks the file as a member of a group, so it sets
    // any_order. On stderr above, the same word sets the comparison mode of the lines.
    EXPECT_TRUE(c.expect_files[0].any_order && c.expect_files[1].any_order);
    // The escaped option changes the ending: "x" has no newline, while the plain body of the next
    // file keeps its own. Both options can stand on one header.
    EXPECT_EQ(c.expect_files[0].content.text, "x");
    EXPECT_EQ(c.expect_files[1].content.text, "y\n");
    EXPECT_EQ(c.absent, std::vector<std::string>{"out/c.html"});
    EXPECT_TRUE(c.no_other_files);
}

TEST(case_file, the_tools_run_in_a_working_directory_over_hard_links_and_an_unchanged_tree) {
    // Guards against the JavaScript tools' cases running in the wrong place,
    // losing a hard link or dropping the check that nothing changed.
    const page_case c = only_case(
        "%% case c: tools\n"
        "%% run bundle-js ../via/all.js ../js/ .js\n"
        "%% cwd js\n"
        "%% file js/a.js\n"
        "a\n"
        "%% hardlink out/b.js js/a.js\n"
        "%% hardlink js/c.js js/a.js\n"
        "%% tree-unchanged\n");
    EXPECT_EQ(c.program, "bundle-js");
    EXPECT_EQ(c.cwd, "js");
    // The link target js/a.js is declared as a file of the case because a hard link to anything
    // else is refused. Each header adds one entry, in the order written.
    ASSERT_EQ(c.hardlinks.size(), 2u);
    EXPECT_EQ(c.hardlinks[0].path, "out/b.js");
    EXPECT_EQ(c.hardlinks[0].target, "js/a.js");
    EXPECT_EQ(c.hardlinks[1].path, "js/c.js");
    EXPECT_TRUE(c.tree_unchanged);

    // A case that says none of them runs where it is set up, and the tree is
    // free to change.
    const page_case plain = only_case("%% case c: minify\n%% run minify-js a.js a.min.js\n");
    // The second case checks the defaults, so that the values above are known to come from the
    // headers.
    EXPECT_EQ(plain.program, "minify-js");
    EXPECT_EQ(plain.cwd, ".");
    EXPECT_TRUE(plain.hardlinks.empty());
    EXPECT_FALSE(plain.tree_unchanged);
}

// One row of the table: a text with a single mistake and the error it must cause. The field what
// is also turned into the test's name, so it may hold just letters, digits and spaces and must
// differ from row to row.
struct malformed {
    const char* what;
    const char* text;
    const char* message;  // must appear in the error
};

class case_file_malformed : public testing::TestWithParam<malformed> {};

TEST_P(case_file_malformed, fails_loudly_with_its_line) {
    // Guards against a broken case file being skipped instead of failing.
    const malformed& m = GetParam();
    // Only case_file_error counts as the right failure. An exception of another type leaves the
    // test body, and gtest reports it as a failure.
    try {
        parse_case_file(m.text, "t.cases");
        FAIL() << m.what << ": no error";
    } catch (const case_file_error& e) {
        // The message is searched for, not compared whole, so a row may give just the part that
        // matters, such as the position and the first words.
        EXPECT_NE(std::string(e.what()).find(m.message), std::string::npos) << m.what << ": got " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, case_file_malformed,
    testing::Values(
        malformed{"header before a case", "%% run compose-page a b\n", "t.cases:1: header 'run' before the first case"},
        malformed{"unknown header", "%% case c: x\n%% expected x\n", "t.cases:2: unknown header 'expected'"},
        malformed{"no run", "%% case c: x\n%% status 0\n", "t.cases:1: case c: no '%% run' header"},
        malformed{"unknown program", "%% case c: x\n%% run cat a\n", "t.cases:2: unknown program cat"},
        malformed{"case without title", "%% case c:\n", "t.cases:1: a case header has the form"},
        malformed{"case without colon", "%% case c x\n", "t.cases:1: a case header has the form"},
        malformed{"bad case name", "%% case a-b: x\n", "t.cases:1: a case name holds"},
        malformed{"case name twice", "%% case c: x\n%% run compose-page\n%% case c: y\n",
                  "t.cases:3: case name c is used twice"},
        malformed{"stdout twice", "%% case c: x\n%% run compose-page\n%% stdout\n%% stdout\n",
                  "t.cases:4: 'stdout' appears twice"},
        malformed{"missing percent space", "%% case c: x\n%%run compose-page\n", "t.cases:2: a header starts with"},
        malformed{"trailing space in plain body", "%% case c: x\n%% run compose-page\n%% file a\nHi \n",
                  "t.cases:4: a body line ends in white space"},
        malformed{"trailing space in escaped body", "%% case c: x\n%% run compose-page\n%% stdout escaped\nHi \n",
                  "t.cases:4: a body line ends in white space"},
        malformed{"raw carriage return", "%% case c: x\n%% run compose-page\n%% file a\nHi\r\n",
                  "t.cases:4: a raw control byte"},
        malformed{"unknown escape", "%% case c: x\n%% run compose-page\n%% file a escaped\n\\q\n",
                  "t.cases:4: unknown escape \\q"},
        malformed{"short hex escape", "%% case c: x\n%% run compose-page\n%% file a escaped\n\\xF\n",
                  "t.cases:4: \\x needs two"},
        malformed{"bad repeat", "%% case c: x\n%% run compose-page\n%% file a escaped\n\\{0:a}\n",
                  "t.cases:4: \\{COUNT:TEXT} needs a count"},
        malformed{"unknown option", "%% case c: x\n%% run compose-page\n%% file a regex\n",
                  "t.cases:3: option 'regex' is not allowed"},
        malformed{"escaped and regex", "%% case c: x\n%% run compose-page\n%% stdout escaped regex\n",
                  "t.cases:3: a section is either escaped or regex"},
        malformed{"bad pattern", "%% case c: x\n%% run compose-page\n%% stdout regex\n(\n", "t.cases:3: bad pattern"},
        malformed{"bad status", "%% case c: x\n%% run compose-page\n%% status 2x\n",
                  "t.cases:3: the status is a number"},
        malformed{"text after a bodiless header", "%% case c: x\n%% run compose-page\nstray\n",
                  "t.cases:3: text where no section takes it"},
        malformed{"absolute input path", "%% case c: x\n%% run compose-page\n%% file /etc/x\n",
                  "t.cases:3: paths of the scratch directory must be relative"},
        malformed{"unchanged names no input", "%% case c: x\n%% run compose-page\n%% unchanged a\n",
                  "case c: '%% unchanged a' names no input file"},
        malformed{"file twice", "%% case c: x\n%% run compose-page\n%% file a\n%% file a\n",
                  "t.cases:4: a is named twice"},
        malformed{"lone unordered file", "%% case c: x\n%% run compose-page\n%% expect-file a unordered\n",
                  "an unordered file group needs at least two files"},
        malformed{"hardlink to no input", "%% case c: x\n%% run bundle-js\n%% file a\n%% hardlink b c\n",
                  "case c: '%% hardlink b' links to no input file"},
        malformed{"hardlink without target", "%% case c: x\n%% run bundle-js\n%% hardlink b\n",
                  "t.cases:3: the header needs the form: %% hardlink PATH TARGET"},
        malformed{"absolute hardlink target", "%% case c: x\n%% run bundle-js\n%% hardlink b /etc/passwd\n",
                  "t.cases:3: paths of the scratch directory must be relative"},
        malformed{"absolute cwd", "%% case c: x\n%% run minify-js\n%% cwd /tmp\n",
                  "t.cases:3: paths of the scratch directory must be relative"},
        malformed{"cwd twice", "%% case c: x\n%% run minify-js\n%% cwd a\n%% cwd b\n",
                  "t.cases:4: 'cwd' appears twice"},
        malformed{"unchanged tree with a word", "%% case c: x\n%% run minify-js\n%% tree-unchanged a\n",
                  "t.cases:3: the header needs the form: %% tree-unchanged"},
        malformed{"unclosed quote", "%% case c: x\n%% run compose-page \"a\n",
                  "t.cases:2: a quoted word is not closed"}),
    [](const testing::TestParamInfo<malformed>& p) {
        // gtest accepts only letters, digits and underscores in the name of a parameter, so
        // "stdout twice" becomes stdout_twice. Other characters pass through unchanged.
        std::string name = p.param.what;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

}  // namespace
