/*
 * Runs kel markup through the composer, once as strings in memory and twice as page files in a
 * scratch directory, and compares the written page and the standard-error reports byte for byte.
 * Notices belong to the page and diagnostics to standard error, so tests of the second kind wrap
 * each composition in gtest's stderr capture. The last test leaves composition aside and checks
 * the helper that fills the tape with newlines.
 */
#include <string>

#include <gtest/gtest.h>

#include "compose_page.h"
#include "compose_text.h"
#include "context.h"
#include "kelvar.h"
#include "notices.h"
#include "scratch_dir.h"
#include "tape.h"

namespace {

std::string compose(const std::string& text) { return compose_text(text); }

const std::string unknown_q = notice::unknown_command('q');
// What a block still open at the end of input adds: the syntax error, the block processor's
// failure notice, then the space that ends a composition.
const std::string open_block_at_end = notice::open_block_at_end + notice::block_failed + " ";

struct compose_case {
    const char* guards;
    // A std::string because one case holds a NUL and passes its length, 4; a C string would end
    // after the "a".
    std::string input;
    std::string output;
};

// The last character read is replaced by a space: "Hi\n" gives "Hi ", and "x" alone gives " ". The
// same holds when byte 255 ends the text early: in "ab\xff..." the b is last, so "a " remains. In
// "<@?@>" the '?' consumes '@' as its letter, and the '>' directly after a command is then enough
// to close the block.
TEST(kel_compose_stream, text_comments_blocks_and_the_final_space) {
    // Literals with \xff are split because a hex escape takes in all hex digits that follow, so
    // the c and d of "cd" would become part of it.
    const compose_case cases[] = {
        {"an empty input gives one space", "", " "},
        {"one character gives one space", "x", " "},
        {"the last character gives way to one space", "Hi\n", "Hi "},
        {"a comment line goes with one newline", "A\n#x\nB\n", "A\nB "},
        {"comment lines at the start leave no newline", "#c\n#d\nAB\n", "AB "},
        {"a '#' inside a line is text", "a#b\n", "a#b "},
        {"a comment at the end without a newline ends the composition", "A\n#x", "A "},
        {"a tag inside a comment line starts nothing", "#<@?q\nB\n", "B "},
        {"an empty block", "a<@>b\n", "ab "},
        {"a closing tag outside a block is text", "a@>b\n", "a@>b "},
        {"the character after a block at the very start is written", "<@>XY\n", "XY "},
        {"a block directly after a block", "<@><@>Z\n", "Z "},
        {"text inside a block is dropped", "x<@ hello\nworld @>y\n", "xy "},
        {"an unknown command writes its notice", "x<@?q@>y\n", "x" + unknown_q + "y "},
        {"'?' before the closing tag reads '@' as its letter", "x<@?@>y\n", "x\nKelmora unknown command @\ny "},
        {"'#' in a block does not silence the dispatcher", "x<@#?q@>y\n", "x" + unknown_q + "y "},
        {"a '>' right after a command closes the block", "x<@?q>y\n", "x" + unknown_q + "y "},
        {"an open block at the end of input", "x<@?q", "x" + unknown_q + open_block_at_end},
        {"'#' in a block silences the syntax-error notice", "x<@#",
         "x\nkel_inline_command_processor returned an error status.\n "},
        {"a byte 255 in text ends the composition",
         "ab\xff"
         "cd\n",
         "a "},
        {"a byte 255 in a block ends the block only",
         "a<@\xff"
         "bcd\n",
         "a\nKelmora syntax error: EOF reached before closing command tag --- stopped with this kel file\n"
         "\nkel_inline_command_processor returned an error status.\nbcd "},
        {"a NUL is ordinary text", std::string("a\0b\n", 4), std::string("a\0b ", 4)},
        {"'<' alone and '@' alone are text", "a<b@c\n", "a<b@c "},
    };
    // One capture spans the whole table, only to keep the expected diagnostics out of the test
    // log.
    testing::internal::CaptureStderr();
    for (const auto& c : cases) EXPECT_EQ(compose(c.input), c.output) << c.guards;
    testing::internal::GetCapturedStderr();
}

// After q, the second '?' takes '@' as its letter, so no closing tag is left and the block runs to
// the end. Both dispatcher reports must precede the syntax error, and the error status comes last.
TEST(kel_compose_stream, reports_on_standard_error_in_order) {
    testing::internal::CaptureStderr();
    compose("<@?q?@\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tape] kel_command_processor: unknown command q (dec: 113)\n"
              "[tape] kel_command_processor: unknown command @ (dec: 64)\n"
              "[tape] kel_inline_command_processor: syntax error: EOF reached before @> --- stopped with this kel "
              "file\n"
              "[tape] kel_inline_command_processor returned an error status.\n");
}

// Byte 0xe9 is 233 and prints as 233 - 256 = -23. With nothing after '?', the end marker -1 itself
// becomes the letter, shown as byte 255.
TEST(kel_command_processor, shows_high_bytes_and_the_end_marker_as_signed_numbers) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(compose("<@?\xe9@>\n"), "\nKelmora unknown command \xe9\n ");
    EXPECT_EQ(compose("<@?"), "\nKelmora unknown command \xff\n" + open_block_at_end);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tape] kel_command_processor: unknown command \xe9 (dec: -23)\n"
              "[tape] kel_command_processor: unknown command \xff (dec: -1)\n"
              "[tape] kel_inline_command_processor: syntax error: EOF reached before @> --- stopped with this kel "
              "file\n"
              "[tape] kel_inline_command_processor returned an error status.\n");
}

TEST(kel_compose_stream, blocks_across_the_ring_and_the_read_buffer) {
    // Text of every length around the tape's size and around a file buffer
    // refill must come out the same from memory and from a file.
    scratch_dir dir;
    std::string input, expected;
    // Text lengths cycle through 0 to 299 between blocks of 13 characters, so tags start at ever
    // different buffer positions. Each seventh round adds a comment line whose "?q" would write a
    // notice if it were not skipped.
    for (int i = 0; input.size() < 200000; ++i) {
        const std::string text(static_cast<std::size_t>(i % 300), static_cast<char>('a' + i % 26));
        input += text + "<@ drop ?q @>";
        expected += text + unknown_q;
        if (i % 7 == 0) {
            input += "\n#comment <@ ?q\n";
            expected += "\n";
        }
    }
    input += "end\n";
    // The closing newline is the last character, hence the space.
    expected += "end ";
    testing::internal::CaptureStderr();
    EXPECT_EQ(compose(input), expected);
    dir.write("page.kel", input);
    kel_context ctx;
    EXPECT_EQ(kel_compose_page(ctx, (dir / "page.kel").c_str(), (dir / "out/page.html").c_str()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(dir / "out/page.html"), expected);
}

// The "./" makes the two paths differ as strings, so comparing spellings would not reveal the one
// file behind them. Opening it for writing would empty the source before it was read.
TEST(kel_compose_page, refuses_a_destination_that_is_the_source) {
    scratch_dir dir;
    dir.write("page.kel", "keep me\n");
    testing::internal::CaptureStderr();
    const std::string other_spelling = (dir / "./page.kel").string();
    kel_context ctx;
    EXPECT_EQ(kel_compose_page(ctx, (dir / "page.kel").c_str(), other_spelling.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tape] kel_compose_page: " + other_spelling +
                                                          " is the source file " + (dir / "page.kel").string() +
                                                          " itself; not overwriting it\n");
    EXPECT_EQ(read_file(dir / "page.kel"), "keep me\n");
}

TEST(kel_compose_page, a_missing_source_leaves_an_empty_destination) {
    scratch_dir dir;
    kel_context ctx;
    EXPECT_EQ(kel_compose_page(ctx, (dir / "none.kel").c_str(), (dir / "new/out.html").c_str()), -1);
    EXPECT_EQ(read_file(dir / "new/out.html"), "");
}

// A count of 0 changes nothing and 3 leaves the fourth character alone. The count of 1000 must be
// cut to the tape's size; index 127 still held 'x' until then.
TEST(init_tape_copy_buffer, fills_at_most_the_tape) {
    kel_tape tape;
    tape.fill('x');
    init_tape_copy_buffer(tape, 0);
    EXPECT_EQ(tape[0], 'x');
    init_tape_copy_buffer(tape, 3);
    EXPECT_EQ(std::string(tape.begin(), tape.begin() + 4), "\n\n\nx");
    init_tape_copy_buffer(tape, 1000);
    EXPECT_EQ(tape[127], '\n');
}

}  // namespace
