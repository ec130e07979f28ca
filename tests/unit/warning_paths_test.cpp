// The warnings of --where that look at a command's arguments hold whichever
// way the block is read: whole from the input's buffer, where the buffered
// forms of get and set and the readers' shortcut take it at once, or a byte
// at a time, when the buffer holds less than the block or the context turns
// the buffered forms off. Each template is composed from memory, with the
// buffered forms on and off, and from a file read in refills of every small
// size as well as whole, and must give the same warnings and the same page,
// which is the page that a run without places gives.
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "diagnostics.h"
#include "scratch_dir.h"
#include "tape.h"
#include "test_disk.h"

namespace {

// One run's page and captured warnings, held as strings of their own so that runs can be compared
// byte for byte after their streams are gone.
struct composed {
    std::string page;
    std::string err;
};

// Each run gets a fresh context, so a variable that one run sets is not there for the next. The
// cases that expect "is not set" depend on that, since the same template is composed many times.
composed compose_from(kel_in_stream& in, bool locating, bool buffered_forms = true) {
    kel_context ctx;
    ctx.reporter.locating = locating;
    ctx.buffered_forms = buffered_forms;
    std::string err;
    ctx.reporter.capture_into(&err);
    kel_out_stream out(kel_sink::capture);
    {
        // The place is named here and not taken from the input, so a template from memory and one
        // from a scratch directory both report "page.kel", and one expected text serves every run.
        const kel_place page(ctx.reporter, "page.kel", &in);
        kel_compose_stream(ctx, in, out);
        // Both flushes come before the page and the warnings are copied out below. Text still
        // waiting in the stream or the reporter would otherwise be missing from the comparison.
        out.flush();
        ctx.reporter.flush();
    }
    return {std::string(out.captured()), err};
}

composed compose_from_memory(std::string_view text, bool locating, bool buffered_forms = true) {
    kel_in_stream in(text.data(), text.size());
    return compose_from(in, locating, buffered_forms);
}

// Writes the template again on each call, so one directory serves every refill size. Places are
// always on here, because the run without them is made from memory.
composed compose_from_file(const scratch_dir& dir, std::string_view text, std::size_t refill_size) {
    dir.write("page.kel", text);
    kel_in_stream in(test_disk(), file_ptr{std::fopen((dir / "page.kel").c_str(), "r")}, refill_size);
    return compose_from(in, true);
}

struct path_case {
    const char* name;
    std::string text;
    // The exact text expected, so a missing, extra or reordered warning fails the case. Empty
    // means that the template must give none.
    std::string warnings;
};

// GoogleTest finds this through the namespace of path_case and prints the case's name in its
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const path_case& c, std::ostream* os) { *os << c.name; }

// The newline ends each warning, so a case that expects two just joins two calls.
std::string warning(std::string_view place, std::string_view text) {
    return std::string(place) + ": warning: " + std::string(text) + "\n";
}

// Must stay above cases: both are built at run time, in the order they are written, and cases
// copies this text.
const std::string after_closing_tag =
    "this argument begins with the \">\" of the block's closing \"@>\": the command reads it from the text after "
    "the block";

// Places are line and column, counted from 1. In the first case "<@?s note " takes 10 bytes, so
// the closing "@" is at column 11 and its ">" at 12, which gives 1:12. In long_values, 10 bytes
// and 300 of "x" put the next "<" at 311 and its "@" at 312, where the warning points. Warnings
// stand in the order they are written, not by column: the nested "?s" case expects 1:21 before
// 1:16.
const std::vector<path_case> cases = {
    {"empty_value_reads_the_text_after_the_block", "<@?s note @><p>visible</p>\n<@?s x 1@>end[<@?g note@>]\n",
     warning("page.kel:1:12", after_closing_tag)},
    {"value_read_after_a_name_that_took_the_closing_tag", "<@?s note@>text<@?s x 1@>\n",
     warning("page.kel:1:11", after_closing_tag)},
    {"get_without_a_name", "<@?s a 1@><@?g @> b@>\n",
     warning("page.kel:1:17", after_closing_tag) + warning("page.kel:1:18",
                                                           "\">\" is not set: the page receives "
                                                           "KEL_UNDEFINED")},
    {"values_that_are_closing_brackets_or_end_at_the_tag",
     "<@?s arrow >@><@?s lt <@><@?s a 1@?s b 2@><@?g arrow@><@?g lt@>\n", ""},
    {"value_running_into_the_next_block", "<@?s page about<@?s title About@>[<@?g page@>]\n",
     warning("page.kel:1:17",
             "the value of \"page\" runs into this \"<@\": a block does not open inside a block, so the block "
             "before it may lack its \"@>\"")},
    {"value_with_an_opening_bracket_inside", "<@?s cmp a<b@><@?s tag <p@>x<@?g cmp@>\n", ""},
    {"long_values", "<@?s long " + std::string(300, 'x') + "<@?s short 1@><@?s other " + std::string(300, 'y') + "@>\n",
     warning("page.kel:1:312",
             "the value of \"long\" runs into this \"<@\": a block does not open inside a block, so the block "
             "before it may lack its \"@>\"")},
    {"join_with_its_first_name_glued_on", "<@?s list one@><@?s two ,two@><@?jtwo@><@?g list@>\n",
     warning("page.kel:1:35",
             "this \"?j\" drops \"t\", the byte after its letter, and reads its names after it: write a space "
             "after \"?j\"") +
         warning("page.kel:1:39", after_closing_tag)},
    {"joins_after_a_space_or_a_line_break", "<@?s a x@><@?s b y@><@?j a b@><@?j\na b@><@?g a@>\n", ""},
    {"flag_from_a_file_with_windows_line_ends",
     "<@?s cls none@><@\r\n?s home 1\r\n@><@?f home <@?s cls current@> @>class=<@?g cls@>\r\n",
     warning("page.kel:3:12", "this \"?f\" tests \"home\", which holds \"1\\x0d\\n\", not 1: its body is skipped")},
    {"flags_of_1_0_a_count_unset_or_empty",
     "<@?s a 1@><@?s b 0@><@?s c 2@><@?s e ?g ?\"\"@>"
     "<@?f a <@?s r 1@>@><@?f b <@?s r 2@>@><@?f c <@?s r 3@>@><@?f d <@?s r 4@>@><@?f e <@?s r 5@>@><@?g r@>\n",
     ""},
    {"number_written_where_math_reads_a_name", "<@?s n 5@><@?r+ n 1@>Count: <@?g n@>\n",
     warning("page.kel:1:20",
             "this \"?r\" reads \"1\" as the name of a variable, which is not set, so it counts as 0: give a number "
             "through a variable that holds it")},
    {"math_on_numbers_and_on_a_counter_not_set_yet",
     "<@?s one 1@><@?s 2 2@><@?s n 5\n@><@?r+ count one@><@?r* n 2@><@?r- n -3@><@?g n@>\n",
     warning("page.kel:2:41",
             "this \"?r\" reads \"-3\" as the name of a variable, which is not set, so it counts as 0: give a "
             "number through a variable that holds it")},
    {"nested_set_in_a_value_meant_as_text", "<@?s url a.html?s=1@>[<@?g url@>]\n",
     warning("page.kel:1:21", after_closing_tag) +
         warning("page.kel:1:16",
                 "this nested \"?s\" writes nothing into the argument it stands in, which ends with it: a \"?\" "
                 "meant as text is written through a string command")},
    {"nested_commands_that_write", "<@?s a x@><@?s v pre?g a@><@?s w ?\"q?s\"@><@?s u ?u 0,1,?g v@><@?g u@>\n", ""},
};

class warning_paths : public testing::TestWithParam<path_case> {};

TEST_P(warning_paths, are_the_same_from_the_buffer_and_a_byte_at_a_time) {
    const path_case& c = GetParam();
    // The run without places is the reference: it must warn of nothing, and its page is what every
    // later run is held to, so looking for warnings may not change the output.
    const composed plain = compose_from_memory(c.text, false);
    EXPECT_EQ(plain.err, "") << "without places";

    const composed memory = compose_from_memory(c.text, true);
    EXPECT_EQ(memory.err, c.warnings) << "from memory";
    EXPECT_EQ(memory.page, plain.page) << "from memory";

    // The whole text is in memory here too, so only the switch in the context keeps the buffered
    // forms from being used.
    const composed unbuffered = compose_from_memory(c.text, true, false);
    EXPECT_EQ(unbuffered.err, c.warnings) << "from memory, the buffered forms off";
    EXPECT_EQ(unbuffered.page, plain.page) << "from memory, the buffered forms off";

    const scratch_dir dir;
    // Small refills cut tags, names and values at different points. The 11 bytes of "<@?g note@>"
    // cannot fit in a refill of 8 but can lie within one of 13. The size 0 stands for the file
    // read whole.
    for (const std::size_t refill_size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                          std::size_t{5}, std::size_t{8}, std::size_t{13}}) {
        const composed file = compose_from_file(dir, c.text, refill_size);
        EXPECT_EQ(file.err, c.warnings) << "file, refills of " << refill_size;
        EXPECT_EQ(file.page, plain.page) << "file, refills of " << refill_size;
    }
}

// The case's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, warning_paths, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<path_case>& param) { return std::string(param.param.name); });

}  // namespace
