// The argument readers, which take the bytes of a word from the input's buffer
// at once or hand out a word that lies there whole as a view, against readers
// written the plain way, one get() per character,
// over generated inputs read from memory, from files read in small blocks
// and from pipes read in small buffers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "kelcommands.h"
#include "kelvar.h"
#include "scratch_dir.h"
#include "test_disk.h"

namespace {

bool plain_is_separator(int c) {
    return c == ' ' || c == '\n' || c == ',' || c == ';' || c == '@' || c == '\0' || c == 255;
}

int plain_skip_separators(kel_in_stream& in) {
    int c = in.get();
    while (c != kel_in_stream::end_of_input && plain_is_separator(c)) c = in.get();
    return c;
}

std::string plain_get_value(kel_context& ctx, kel_in_stream& in, const kel_break_set& breaks) {
    std::string word;
    int c = plain_skip_separators(in);
    while (c != kel_in_stream::end_of_input && !char_in_array(c, breaks)) {
        if (kel_commands_check_for_command(ctx, c, word, in) == 1328) continue;
        word.push_back(static_cast<char>(c));
        c = in.get();
    }
    return word.substr(0, std::strlen(word.c_str()));
}

std::string plain_get_string(kel_context& /*ctx*/, kel_in_stream& in) {
    std::string text;
    int previous = 'a';
    for (int c = in.get(); c != kel_in_stream::end_of_input; c = in.get()) {
        if (c == '"' && previous != '\\') break;
        if (c == '"')
            text.back() = '"';
        else
            text.push_back(static_cast<char>(c));
        previous = c;
    }
    return text.substr(0, std::strlen(text.c_str()));
}

// Which reader each call uses: a break set, or none for the quoted string.
// The sets come round again in the calls of the word taken from the buffer.
const std::vector<const kel_break_set*>& reader_kinds() {
    static const std::vector<const kel_break_set*> kinds = {&KEL_WORD_BREAK_SET, &KEL_LIST_BREAK_SET,
                                                            &KEL_CHARS_TO_BREAK_VALUE, nullptr};
    return kinds;
}

// The word from the buffer where it lies there whole, else from the reader.
std::string take_or_get_value(kel_context& ctx, kel_in_stream& in, const kel_break_set& breaks) {
    if (const std::optional<std::string_view> word = kel_commands_take_buffered_word(ctx, in, breaks))
        return std::string(*word);
    return kel_commands_get_value(ctx, in, breaks);
}

// Reads the whole input with the readers in turn, logging each result, what
// every fifth call's separator skip returned and the byte read after each
// call, then the diagnostics.
template <typename Value, typename Taken, typename String, typename Skip>
std::string read_all(kel_in_stream& in, Value value, Taken taken, String string, Skip skip) {
    kel_context ctx;
    kel_var_set(ctx.variables, "x", "abc");
    kel_var_set(ctx.variables, "nul", "");
    ctx.random.seed(1);  // the same temporary names on both sides
    testing::internal::CaptureStderr();
    std::string log;
    for (std::size_t call = 0;; ++call) {
        const kel_break_set* kind = reader_kinds()[call % reader_kinds().size()];
        log += (kind != nullptr ? value(ctx, in, *kind) : string(ctx, in)) + "|";
        log += taken(ctx, in, *reader_kinds()[call % 3]) + "|";
        if (call % 5 == 4) log += std::to_string(skip(in)) + "|";
        const int c = in.get();
        if (c == kel_in_stream::end_of_input) break;
        log += std::to_string(c) + "|";
    }
    return log + "\n" + testing::internal::GetCapturedStderr();
}

std::string read_plainly(std::string_view text) {
    kel_in_stream in(text.data(), text.size());
    return read_all(in, plain_get_value, plain_get_value, plain_get_string, plain_skip_separators);
}

std::string read_fast(kel_in_stream& in) {
    return read_all(in, kel_commands_get_value, take_or_get_value, kel_commands_get_string,
                    kel_commands_skip_separator_chars);
}

std::string read_fast_from_file(const scratch_dir& dir, std::string_view text, std::size_t refill_size) {
    dir.write("input.kel", text);
    kel_in_stream in(test_disk(), file_ptr{std::fopen((dir / "input.kel").c_str(), "r")}, refill_size);
    return read_fast(in);
}

// The inputs are far smaller than a pipe's capacity, so all of one is written
// before it is read.
std::string read_fast_from_pipe(std::string_view text, std::size_t refill_size) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const bool written = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(ends[1]);
    kel_in_stream in(test_disk(), file_ptr{::fdopen(ends[0], "r")}, refill_size);
    return written ? read_fast(in) : "pipe not written";
}

// Pieces that put breaks, separators, a '?', a quote, NUL and the byte 255
// at every distance from a refill.
std::vector<std::string> input_pieces() {
    return {" ",
            "\n",
            ",",
            ";",
            "@",
            "?",
            "\"",
            "\\\"",
            "\\",
            "a",
            "word",
            std::string(40, 'w'),
            std::string("\0", 1),
            "\xff",
            "?g x@",
            "?g x,",
            "?\"q\"",
            "?g nul ",
            "?s y 1@",
            "?q",
            "\t",
            "@>",
            " ,;\n@"};
}

std::string generate_input(std::mt19937& random) {
    static const std::vector<std::string> pieces = input_pieces();
    std::string text;
    const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 40)(random);
    for (std::size_t i = 0; i < count; ++i)
        text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    return text;
}

TEST(readers_reference, generated_inputs_read_as_the_plain_readers_read_them) {
    std::mt19937 random(20261221);
    scratch_dir dir;
    for (int round = 0; round < 300; ++round) {
        const std::string text = generate_input(random);
        SCOPED_TRACE(testing::PrintToString(text));
        const std::string expected = read_plainly(text);
        kel_in_stream memory(text.data(), text.size());
        ASSERT_EQ(read_fast(memory), expected) << "from memory";
        const std::size_t refill_size = std::uniform_int_distribution<std::size_t>(1, 24)(random);
        ASSERT_EQ(read_fast_from_file(dir, text, refill_size), expected) << "file, refills of " << refill_size;
        ASSERT_EQ(read_fast_from_pipe(text, refill_size), expected) << "piped, refills of " << refill_size;
    }
}

struct boundary_case {
    const char* guards;
    std::string text;
};

TEST(readers_reference, words_split_by_a_refill_read_whole_at_every_split) {
    const boundary_case cases[] = {
        {"a word crossing refills, ended by its break", " \n;alpha_beta_gamma_delta words@rest"},
        {"a '?' splicing a command right after a refill", "name?g x@ tail@"},
        {"a byte 255 and a NUL inside and after words", std::string("ab\xff"
                                                                    "cd\0ef gh\xff\0 ij",
                                                                    16)},
        {"the true end of input inside a word", "  separators then a word without end"},
        {"a quoted string with escapes crossing refills", "\"say \\\"hi\\\" to all\" next"},
        {"the true end of input inside a quoted string", "\"never closed \\\" at all"},
        {"separators only, up to the end", " ,;\n@ ,;\n@\xff"},
    };
    scratch_dir dir;
    for (const boundary_case& c : cases) {
        SCOPED_TRACE(c.guards);
        const std::string expected = read_plainly(c.text);
        for (std::size_t refill_size = 1; refill_size <= 12; ++refill_size) {
            ASSERT_EQ(read_fast_from_file(dir, c.text, refill_size), expected) << "file, refills of " << refill_size;
            ASSERT_EQ(read_fast_from_pipe(c.text, refill_size), expected) << "piped, refills of " << refill_size;
        }
    }
}

}  // namespace
