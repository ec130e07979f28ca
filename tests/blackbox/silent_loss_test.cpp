// Mistakes that lose text without a word, and failures, run three ways:
// without options (as before: silent, status kept), with --where (each one
// located, the page unchanged) and with --strict (the same lines, and a
// failing status). Each warning comes with near-misses that must not warn.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Each row of a table describes a set of input files, a command line and the exact standard error
// and exit status expected of the page composer. One parameterized test takes a row and runs the
// program on it once per mode, each time in a scratch directory of its own, so no mode sees a page
// that another one wrote. The run without options comes first because its page is the reference
// that the --where run is compared with. Nothing is shared between rows but the constant table.
// Rows are filled by position, so the order of the members here is part of the table's format.
struct loss_case {
    // Ends the name of the generated test, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // Pairs of a path, relative to the scratch directory, and the bytes to put there. An empty
    // list is valid: the row for a source that does not open writes no file at all.
    std::vector<std::pair<std::string, std::string>> files;
    // Compared as a whole, line ends included, so an additional warning fails the test just as a
    // missing one does. Empty means that nothing may be reported, which is how the near-misses are
    // written.
    std::string located;  // standard error under --where and --strict
    // Standard error expected without options. It stays empty even for the rows whose run fails
    // with 255, since without options such a failure shows only in the status.
    std::string plain = {};
    // One member serves both modes because --where must not alter the status. The loop row keeps 0
    // here, as its loop does end by itself when it is not stopped.
    int plain_status = 0;                            // and under --where
    // Needed where the derived value would be wrong: a run that breaks off expects 255, while the
    // rule based on the located text would give 1.
    int strict_status = -1;                          // -1: 1 when located is not empty, else 0
    // An optional and not an empty string, so that "same as located" stays distinct from "expects
    // no output". Rows that must go on to the next member pass {} here, which leaves it without a
    // value.
    std::optional<std::string> strict_located = {};  // where --strict says more
    // Placed after the options of the mode. A row that overrides it has to spell out every member
    // before it, as the failure rows at the end of the table do.
    std::vector<std::string> args = {"page.kel", "out/page.html"};
};

// Gives the page's bytes, or a marker when there is none, so that a page never created does not
// compare equal to one created empty.
std::string page_of(const scratch_dir& dir) {
    // The path is fixed and does not follow the row's arguments. For the row that writes to
    // file/page.html this looks at a page the run was never asked for, so both sides of the
    // comparison are the marker.
    const fs::path page = dir / "out/page.html";
    return fs::exists(page) ? read_file(page) : std::string("(none)");
}

// What is kept of a run once its scratch directory object has gone out of scope: both members are
// held by value, and neither refers back to the directory.
struct outcome {
    program_result result;
    std::string page;
};

// Runs the program once for a row with the options of one mode. With {"--where"} and the default
// arguments the program receives --where page.kel out/page.html.
outcome run_mode(const loss_case& c, const std::vector<std::string>& options) {
    const scratch_dir dir;
    // All inputs are written before the program starts, since a template may include any of them,
    // whatever their order in the row.
    for (const auto& [path, bytes] : c.files) dir.write(path, bytes);
    // A copy, because the row's arguments are appended to it; the options have to stand before the
    // source and the page.
    std::vector<std::string> args = options;
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The expected messages name files relative to the scratch directory, such as page.kel or
    // parts/top.kel, so the directory goes along with the run. Absolute paths would change with
    // each run and could not be written in the table.
    program_result result = run_program(KEL_COMPOSE_PAGE, args, dir.path());
    // The page is read here, after the run has ended and while the directory object still exists.
    // Reading it in the caller would be too late.
    return {std::move(result), page_of(dir)};
}

// A loop that counts n down by one per pass and so ends by itself, but only just past the warning.
// After 1000000 passes n holds 2, so the warning's "goes on" is true, and two more passes bring n
// to 0. It must be defined before the table, which copies it while being initialized: within one
// source file such objects are initialized in the order they are written.
const std::string a_million_and_two = "<@?s n 1000002@><@?s one 1@><@?w n <@<@?r- n one@>@>@><@?g n@>\n";

// Positions are line and column from 1, and columns count bytes: in the row that cuts inside a
// character, the two bytes of the accented letter put the first warning at column 29, where
// counting characters would give 28. There, 0,3 keeps bytes 1 to 3, and 3,-1 skips three bytes and
// drops the last, keeping 4 to 5. Some literals are split after \xff because a hex escape takes
// every hex digit that follows: "\xffB" would be read as one escape that is too large. Any edit to
// a template shifts the columns expected after it.
const std::vector<loss_case> cases = {
    // ---- a byte 0xFF ends a text as the end of input does
    {"byte_ff_ends_the_template",
     {{"page.kel", "Hi\n<@?s n 1@>caf\xff more text\nend\n"}},
     "page.kel:2:14: warning: a byte 0xFF ends the input here as its end does; 16 of its bytes, from this one on, "
     "are not composed\n"},
    {"byte_ff_ends_a_part_once",
     {{"page.kel", "<@?i part@> after\n"},
      {"part.kel",
       "A\xff"
       "B\xff"
       "C\n"}},
     "part.kel:1:2: warning: a byte 0xFF ends the input here as its end does; 5 of its bytes, from this one on, are "
     "not composed\npage.kel:1:3: note: included from here\n"},
    {"byte_ff_as_the_last_byte",
     {{"page.kel", "Hi\n\xff"}},
     "page.kel:2:1: warning: a byte 0xFF ends the input here as its end does; 1 of its bytes, from this one on, are "
     "not composed\n"},
    {"byte_ff_in_a_comment_or_a_quoted_text_ends_nothing",
     {{"page.kel",
       "# a comment \xff\n<@?s q ?\"a\xff"
       "b\"@>done\n"}},
     ""},
    // ---- an "@>" that closes no block
    {"closing_tag_left_after_a_body_with_a_nested_block",
     {{"page.kel", "<@?s flag 1@><@?s x X@><@?f flag <@ <@?g x@> @>@>tail\n"}},
     "page.kel:1:48: warning: this \"@>\" closes no block: it is left in the page as text\n"},
    {"closing_tag_near_misses", {{"page.kel", "a @ > b, a@b>c, >@ <@?s v 1@>@\n# @> in a comment\n<@?s v a@>\n"}}, ""},
    // ---- comment lines that start like a selector list
    {"comment_that_is_a_selector_list",
     {{"page.kel", "#intro,\n#outro { color: red }\n"}},
     "page.kel:1:1: warning: this line is dropped as a comment: it starts with \"#\" but looks like CSS or markup\n"
     "page.kel:2:1: warning: this line is dropped as a comment: it starts with \"#\" but looks like CSS or markup\n"},
    {"comments_that_are_notes", {{"page.kel", "#todo: fix this, then ship\n# a, b\n#1, #2\n#!/bin/sh\n"}}, ""},
    // ---- "?f" on a name that only a nested command makes
    {"flag_named_by_a_comparison",
     {{"page.kel", "<@?s section blog@><@?f ?= section ?\"blog\" <@?g section@>@>\n"}},
     "page.kel:1:42: warning: this \"?f\" tests \"?\"1\"\", a name made by a nested command, not a flag that a "
     "\"?s\" sets\n"},
    {"flag_named_through_a_variable", {{"page.kel", "<@?s w is_a@><@?s is_a 1@><@?f ?g w <@?g w@>@>\n"}}, ""},
    // ---- "?u" inside a UTF-8 character
    {"cut_inside_a_character",
     {{"page.kel", "<@?s t Cr\xc3\xa8me@><@?u 0,3 ?g t@>|<@?u 3,-1 ?g t@>\n"}},
     "page.kel:1:29: warning: this \"?u\" cuts a UTF-8 character in two: it keeps bytes 1 to 3 of 6, so the page "
     "receives part of a character\n"
     "page.kel:1:46: warning: this \"?u\" cuts a UTF-8 character in two: it keeps bytes 4 to 5 of 6, so the page "
     "receives part of a character\n"},
    {"cuts_between_characters",
     {{"page.kel", "<@?s t Cr\xc3\xa8me@><@?u 0,4 ?g t@>|<@?u 2,2 ?g t@>|<@?s l caf\xe9s@><@?u 0,4 ?g l@>\n"}},
     ""},
    // ---- includes that open what the author did not mean
    {"working_directory_hides_the_search_path",
     {{"page.kel", "<@?s kel_include_path parts/@><@?i head@>\n"}, {"head.kel", "old\n"}, {"parts/head.kel", "new\n"}},
     "page.kel:1:40: warning: \"head\" opens \"head.kel\" from the working directory; \"parts/head.kel\" on "
     "kel_include_path is not used\n"},
    {"search_path_that_leads_to_the_same_file",
     {{"page.kel", "<@?s kel_include_path ./ parts/@><@?i head@><@?i foot@>\n"},
      {"head.kel", "H\n"},
      {"parts/foot.kel", "F\n"}},
     ""},
    // A counter lets the part include the page only at the first level.
    {"part_that_includes_the_page",
     {{"page.kel", "<@?s kel_include_path parts/@>P <@?i top@>\n"},
      {"parts/top.kel", "<@?s one 1@><@?r+ count one@><@?s go ?g count@>T <@?f go <@?i page@>@>\n"}},
     "parts/top.kel:1:67: warning: \"page\" opens \"page.kel\", the template of this page, which is then composed "
     "inside itself\npage.kel:1:35: note: included from here\n"},
    {"part_that_includes_itself_through_another",
     {{"page.kel", "<@?s kel_include_path parts/@><@?i a@>\n"},
      {"parts/a.kel", "A <@?i b@>\n"},
      {"parts/b.kel", "<@?s one 1@><@?r+ count one@><@?s go ?g count@>B <@?f go <@?i a@>@>\n"}},
     "parts/b.kel:1:64: warning: \"a\" opens \"parts/a.kel\", which is being included already: it is composed "
     "inside itself\nparts/a.kel:1:5: note: included from here\npage.kel:1:33: note: included from here\n"},
    {"part_included_twice_side_by_side", {{"page.kel", "<@?i a@><@?i a@>\n"}, {"a.kel", "A\n"}}, ""},
    // ---- an argument read on from the block's closing tag
    {"empty_value_reads_the_text_after_its_block",
     {{"page.kel", "<@?s note @><p>visible</p>\n<@?s x 1@>end[<@?g note@>]\n<@?s a 1@><@?s b @@>c<@?s q 2@>\n"}},
     "page.kel:1:12: warning: this argument begins with the \">\" of the block's closing \"@>\": the command reads it "
     "from the text after the block\n"
     "page.kel:3:20: warning: this argument begins with the \">\" of the block's closing \"@>\": the command reads it "
     "from the text after the block\n"},
    {"values_that_are_or_end_at_brackets",
     {{"page.kel", "<@?s arrow >@><@?s lt <@><@?s a 1@?s b 2@>\n<@?s c 3@\n?s d 4@><@?g arrow@><@?g lt@>\n"}},
     ""},
    // ---- a value that runs into the next block
    {"block_not_closed_before_the_next",
     {{"page.kel", "<@?s page about<@?s title About@>[<@?g page@>]\n"}},
     "page.kel:1:17: warning: the value of \"page\" runs into this \"<@\": a block does not open inside a block, so "
     "the block before it may lack its \"@>\"\n"},
    {"values_holding_an_opening_bracket", {{"page.kel", "<@?s cmp a<b@><@?s tag <p@><@?g cmp@>\n"}}, ""},
    // ---- "?j" glued to its first name
    {"join_glued_to_its_name",
     {{"page.kel", "<@?s list one@><@?s two ,two@><@?jtwo@><@?g list@>\n"}},
     "page.kel:1:35: warning: this \"?j\" drops \"t\", the byte after its letter, and reads its names after it: "
     "write a space after \"?j\"\n"
     "page.kel:1:39: warning: this argument begins with the \">\" of the block's closing \"@>\": the command reads it "
     "from the text after the block\n"},
    {"joins_after_blanks", {{"page.kel", "<@?s a x@><@?s b y@><@?j a b@><@?j\na b@><@?j\ta b@><@?g a@>\n"}}, ""},
    // ---- "?f" on a value that is not 1 though it was meant to be
    {"flag_from_windows_line_ends",
     {{"page.kel", "<@?s cls none@><@\r\n?s home 1\r\n@><@?f home <@?s cls current@> @>class=<@?g cls@>\r\n"}},
     "page.kel:3:12: warning: this \"?f\" tests \"home\", which holds \"1\\x0d\\n\", not 1: its body is skipped\n"},
    {"flags_that_read_as_words_or_padded_ones",
     {{"page.kel", "<@?s a 1 @><@?s b true@><@?s c 01@><@?f a <@?s r 1@>@><@?f b <@?s r 2@>@><@?f c <@?s r 3@>@>\n"}},
     "page.kel:1:42: warning: this \"?f\" tests \"a\", which holds \"1 \", not 1: its body is skipped\n"
     "page.kel:1:61: warning: this \"?f\" tests \"b\", which holds \"true\", not 1: its body is skipped\n"
     "page.kel:1:80: warning: this \"?f\" tests \"c\", which holds \"01\", not 1: its body is skipped\n"},
    {"flags_of_one_zero_a_count_unset_or_empty",
     {{"page.kel",
       "<@?s a 1@><@?s b 0@><@?s c 2@><@?s e ?g ?\"\"@><@?f a <@?s r 1@>@><@?f b <@?s r 2@>@><@?f c <@?s r 3@>@>"
       "<@?f d <@?s r 4@>@><@?f e <@?s r 5@>@><@?g r@>\n"}},
     ""},
    // ---- a byte-order mark before a comment line
    {"byte_order_mark_before_a_comment",
     {{"page.kel", "\xef\xbb\xbf# draft: remove before publishing\n<p>hi</p>\n"}},
     "page.kel:1:4: warning: the file starts with a byte-order mark, so this \"#\" does not start a comment line: "
     "the mark and the line go into the page\n"},
    {"byte_order_mark_before_text", {{"page.kel", "\xef\xbb\xbf<p>hi</p>\n# a comment\n\xef\xbb\xbf# later\n"}}, ""},
    // ---- arithmetic on what is not a number, and results that wrap
    {"number_written_where_a_name_is_read",
     {{"page.kel", "<@?s n 5@><@?r+ n 1@>Count: <@?g n@>\n"}},
     "page.kel:1:20: warning: this \"?r\" reads \"1\" as the name of a variable, which is not set, so it counts as 0: "
     "give a number through a variable that holds it\n"},
    {"numbers_through_variables_and_a_new_counter",
     {{"page.kel", "<@?s one 1@><@?s 2 2@><@?s n 5\n@><@?r+ count one@><@?r* n 2@><@?g n@> <@?g count@>\n"}},
     ""},
    {"arithmetic_on_words",
     {{"page.kel",
       "<@?s m 5 apples@><@?s one 1@><@?r+ m one@><@?s c ten@><@?w c <@x@>@><@?s d 3 times@>"
       "<@?w d <@<@?r- d one@>@>@>\n"}},
     "page.kel:1:41: warning: \"m\" holds \"5 apples\", not a number that this \"?r\" reads whole: it reads it as 5\n"
     "page.kel:1:57: warning: \"c\" holds \"ten\", not a number that this \"?w\" reads whole: it reads it as 0\n"
     "page.kel:1:87: warning: \"d\" holds \"3 times\", not a number that this \"?w\" reads whole: it reads it as 3\n"
     "page.kel:1:105: warning: \"d\" holds \"3 times\", not a number that this \"?r\" reads whole: it reads it as 3\n"},
    {"loops_on_numbers_unset_or_empty",
     {{"page.kel",
       "<@?s c 2\n@><@?s one 1@><@?w c <@<@?r- c one@>@>@><@?w unset <@x@>@><@?s e ?g ?\"\"@><@?w e <@x@>@>\n"}},
     ""},
    {"arithmetic_that_wraps",
     {{"page.kel",
       "<@?s n 9223372036854775807@><@?s one 1@><@?r+ n one@><@?s m -9223372036854775808@><@?s minus -1@>"
       "<@?r/ m minus@><@?s k 4294967296@><@?r* k k@>\n"}},
     "page.kel:1:52: warning: this \"?r+\" wraps: 9223372036854775807 + 1 does not fit in 64 bits, so \"n\" receives "
     "-9223372036854775808\n"
     "page.kel:1:111: warning: this \"?r/\" wraps: -9223372036854775808 / -1 does not fit in 64 bits, so \"m\" "
     "receives -9223372036854775808\n"
     "page.kel:1:141: warning: this \"?r*\" wraps: 4294967296 * 4294967296 does not fit in 64 bits, so \"k\" receives "
     "0\n"},
    {"arithmetic_at_the_limits",
     {{"page.kel",
       "<@?s a 3037000499@><@?r* a a@><@?s b -9223372036854775807@><@?s one 1@><@?r- b one@><@?g a@> <@?g b@>\n"}},
     ""},
    // ---- a nested command that writes nothing, in a value meant as text
    {"question_mark_in_a_value_runs_a_set",
     {{"page.kel", "<@?s url a.html?s=1@>[<@?g url@>]\n"}},
     "page.kel:1:21: warning: this argument begins with the \">\" of the block's closing \"@>\": the command reads it "
     "from the text after the block\n"
     "page.kel:1:16: warning: this nested \"?s\" writes nothing into the argument it stands in, which ends with it: "
     "a \"?\" meant as text is written through a string command\n"},
    {"nested_commands_that_write",
     {{"page.kel", "<@?s a x@><@?s v pre?g a@><@?s w ?\"q?s\"@><@?s u ?u 0,1,?g v@><@?g u@>\n"}},
     ""},
    // ---- a name written where a number or a variable is read
    {"substring_offset_and_length_given_as_names",
     {{"page.kel", "<@?s t Hello@><@?u start,3,?g t@>|<@?u 1,len ?g t@>\n"}},
     "page.kel:1:32: warning: this \"?u\" takes \"start\" for 0: an offset or a length is a number, written out or "
     "made by a nested command\n"
     "page.kel:1:50: warning: this \"?u\" takes \"len\" for 0: an offset or a length is a number, written out or made "
     "by a nested command\n"},
    {"substring_numbers_signed_spaced_or_made",
     {{"page.kel", "<@?s t Hello@><@?u 0,3,?g t@>|<@?u -2 2 ?g t@>|<@?s o 1@><@?u ?g o,2,?g t@>|<@?u +1,-1,Hello@>\n"}},
     ""},
    {"explode_of_unset_names",
     {{"page.kel", "<@?s list a;b@><@?e list semi@><@?g list[#]@>|<@?e lsit ?\";\"@><@?g lsit[0]@>\n"}},
     "page.kel:1:30: warning: this \"?e\" takes its delimiters from \"semi\", which is not set: it splits at the "
     "letters of KEL_UNDEFINED\n"
     "page.kel:1:60: warning: this \"?e\" splits \"lsit\", which is not set: its first element receives "
     "KEL_UNDEFINED\n"},
    {"explode_of_set_names",
     {{"page.kel",
       "<@?s list a;b@><@?s sep ?g ?\";\"@><@?e list sep@><@?g list[1]@>|<@?e list ?\";\"@><@?g list[0]@>|"
       "<@?s e ?g ?\"\"@><@?e e sep@><@?g e[#]@>\n"}},
     ""},
    // ---- a loop that seems endless: warned of, and under --strict stopped and failed
    {"loop_past_a_million_passes",
     {{"page.kel", a_million_and_two}},
     "page.kel:1:31: warning: the loop on \"n\" has run 1000000 passes and goes on; its variable may never reach 0\n",
     "",
     0,
     255,
     "page.kel:1:31: warning: the loop on \"n\" has run 1000000 passes and is stopped; its variable may never reach 0\n"
     "page.kel:1:52: error: [tape] kel_inline_command_processor: command handler for w returned an error code.\n"
     "page.kel:1:52: error: [tape] kel_inline_command_processor: kel_command_processor returned a non-success "
     "status.\n"},
    // ---- failures say why
    {"source_that_does_not_open",
     {},
     "missing.kel: error: [tape] kel_compose_page: could not open missing.kel: No such file or directory\n",
     "",
     255,
     255,
     {},
     {"missing.kel", "out/page.html"}},
    {"page_that_cannot_be_created",
     {{"page.kel", "Hi\n"}, {"file", "not a directory\n"}},
     "page.kel: error: [tape] kel_compose_page: could not create file/page.html: Not a directory\n",
     "",
     255,
     255,
     {},
     {"page.kel", "file/page.html"}},
};

// Holds no state; it only ties the test body to the row type, so that each row becomes a test that
// passes, fails and can be filtered by itself.
class silent_loss : public testing::TestWithParam<loss_case> {};

// Uses EXPECT and not ASSERT throughout, so that a failure in one mode still lets the others run;
// the text added to each check tells which mode it belongs to.
TEST_P(silent_loss, is_located_and_fails_a_strict_run) {
    const loss_case& c = GetParam();
    // Kept until the --where run is checked, which needs this run's page.
    const outcome plain = run_mode(c, {});
    EXPECT_EQ(plain.result.err, c.plain) << "without options";
    EXPECT_EQ(plain.result.status, c.plain_status) << "without options";

    const outcome where = run_mode(c, {"--where"});
    // The same text is expected of --strict unless the row says otherwise, so a change to a
    // warning's wording is made once per row.
    EXPECT_EQ(where.result.err, c.located) << "--where";
    EXPECT_EQ(where.result.status, c.plain_status) << "--where";
    // Compares two runs instead of a page written in the table, so a row does not state what the
    // page should hold. When neither run leaves a page, the two markers are equal and the check
    // passes.
    EXPECT_EQ(where.page, plain.page) << "--where changes nothing but standard error";

    // Its page is not compared: a strict run may stop early, as it does for the loop past a
    // million passes, and then need not leave the same page.
    const outcome strict = run_mode(c, {"--strict"});
    // Falls back to the located text when the row has no strict text. The loop row has one because
    // its warning then says "is stopped" and two error lines follow.
    EXPECT_EQ(strict.result.err, c.strict_located.value_or(c.located)) << "--strict";
    // A status given in the row wins; otherwise any expected report means 1 and none means 0. The
    // loop row gives 255, byte_ff_ends_the_template has a warning and no status and so gets 1, and
    // closing_tag_near_misses has neither and gets 0.
    const int strict_status = c.strict_status >= 0 ? c.strict_status : c.located.empty() ? 0 : 1;
    EXPECT_EQ(strict.result.status, strict_status) << "--strict";
}

// The name function replaces GoogleTest's default numbering, so a row appears as
// cases/silent_loss.is_located_and_fails_a_strict_run/byte_ff_ends_the_template and keeps its name
// when rows are added before it.
INSTANTIATE_TEST_SUITE_P(cases, silent_loss, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<loss_case>& param) { return std::string(param.param.name); });

}  // namespace
