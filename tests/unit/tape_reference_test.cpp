// The composer, which copies runs of ordinary text at once, against a
// composer written the plain way, one character and one rule at a time, over
// many generated templates read from memory, from files read in small
// blocks and from a pipe in small buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "diagnostics.h"
#include "kelvar.h"
#include "scratch_dir.h"
#include "tape.h"
#include "test_disk.h"

namespace {

class reference_composer {
public:
    reference_composer(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) : ctx_(ctx), in_(in), out_(out) {
        init_tape_copy_buffer(tape_, KEL_TAPE_SIZE);
    }

    void compose() {
        bool first_step_done = false;
        for (;;) {
            const unsigned char current = read();
            const unsigned char previous = tape_[(in_.position() + KEL_TAPE_SIZE - 1) % KEL_TAPE_SIZE];
            if (previous == '<' && current == '@') {
                if (kel_inline_command_processor(ctx_, in_, out_, tape_) == -1) {
                    out_.write("\nkel_inline_command_processor returned an error status.\n");
                    std::fputs("[tape] kel_inline_command_processor returned an error status.\n", stderr);
                }
                read();
            } else if (previous == '\n' && current == '#') {
                while (read() != '\n' && tape_[in_.position() % KEL_TAPE_SIZE] != KEL_END_OF_INPUT) {
                }
            } else if (current == KEL_END_OF_INPUT) {
                out_.put(' ');
                return;
            } else {
                if (first_step_done) out_.put(previous);
                first_step_done = true;
            }
        }
    }

private:
    unsigned char read() {
        const auto c = static_cast<unsigned char>(in_.get());
        tape_[in_.position() % KEL_TAPE_SIZE] = c;
        return c;
    }

    kel_context& ctx_;
    kel_in_stream& in_;
    kel_out_stream& out_;
    kel_tape tape_;
};

// Pieces that meet the composer's rules at every kind of boundary; runs of
// plain text longer than the tape; commands that read far past the tape.
std::vector<std::string> template_pieces() {
    return {"<",
            "@",
            "#",
            "\n",
            ">",
            "\xff",
            "?",
            " ",
            "a",
            "<@",
            "@>",
            "\n#",
            "#c\n",
            "<@>",
            "\n#<@?s x 1@>\n",
            "<@?s x value@>",
            "<@?g x@>",
            "<@?g y,>",
            "<@?q@>",
            "<@#?q",
            "<@?s y ?\"quoted @> text\"@>",
            "<@?s n 2@><@?w n <@<@?s one 1@><@?r- n one@>body\n#c\n<@?g x@>@>@>",
            std::string(300, 't'),
            "<@?s long " + std::string(200, 'v') + "@>",
            std::string("\0", 1),
            "text <b>@home</b> #tag\n"};
}

// Gets and sets in every shape next to the one that runs at once from the
// buffer: other spacing, other endings, separators, nested commands, bytes
// that end names, the free name, and cut short.
std::vector<std::string> get_and_set_pieces() {
    return {"<@?g x@>",
            "<@?g x@",
            "<@?g  x@>",
            "<@?g x @>",
            "<@?g x,@>",
            "<@?gx@>",
            "<@?g x?@>",
            "<@?g x\n@>",
            "<@?g\nx@>",
            "<@?g x\xff@>",
            "<@?g @>",
            "<@?g ?g y@>",
            "<@?g KEL_UNDEFINED@>",
            "<@?s x v@>",
            "<@?s x v w@>",
            "<@?s x  v@>",
            "<@?s x ,v@>",
            "<@?s x v@",
            "<@?s x v\xff@>",
            "<@?s x ?g y@>",
            "<@?s x v?g y@>",
            "<@?s x @>",
            "<@?s y x@>",
            "<@?s KEL_UNDEFINED free@>",
            "<@?s x,y v@>",
            "<@?s x\xffy v@>",
            "<@?s x\ny v@>",
            "<@?s x \nv@>",
            "<@?s x \xffv@>",
            std::string("<@?s x v\0w@>", 12),
            std::string("<@?g x\0@>", 9),
            "<@?\"t\"@>",
            "<@?s KEL_STRING_a x@>",
            "<@?g KEL_STRING_a@>",
            std::string(70, 'p'),
            "\n#<@?g x@>\n",
            "<@?i x@>",
            "<@<@?g x@>@>"};
}

std::string generate_template(std::mt19937& random, const std::vector<std::string>& pieces = template_pieces()) {
    std::string text;
    const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 60)(random);
    for (std::size_t i = 0; i < count; ++i)
        text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    return text;
}

struct composed {
    std::string page;
    std::string diagnostics;
    bool operator==(const composed&) const = default;
};

void PrintTo(const composed& c, std::ostream* os) {
    *os << "page " << testing::PrintToString(c.page) << "\nstandard error " << testing::PrintToString(c.diagnostics);
}

template <typename Compose>
composed compose_with(kel_context& ctx, kel_in_stream& in, Compose compose) {
    ctx.random.seed(1);  // the same temporary names on both sides
    kel_out_stream out(kel_sink::capture);
    testing::internal::CaptureStderr();
    compose(ctx, in, out);
    out.flush();
    ctx.reporter.flush();
    return {std::string(out.captured()), testing::internal::GetCapturedStderr()};
}

composed compose_fast(kel_context& ctx, kel_in_stream& in) {
    return compose_with(ctx, in,
                        [](kel_context& c, kel_in_stream& i, kel_out_stream& o) { kel_compose_stream(c, i, o); });
}

composed compose_fast(kel_in_stream& in) {
    kel_context ctx;
    return compose_fast(ctx, in);
}

composed compose_reference(std::string_view text) {
    kel_context ctx;
    kel_in_stream in(text.data(), text.size());
    return compose_with(
        ctx, in, [](kel_context& c, kel_in_stream& i, kel_out_stream& o) { reference_composer(c, i, o).compose(); });
}

composed compose_fast_from_file(const scratch_dir& dir, std::string_view text, std::size_t refill_size) {
    dir.write("page.kel", text);
    kel_in_stream in(test_disk(), file_ptr{std::fopen((dir / "page.kel").c_str(), "r")}, refill_size);
    return compose_fast(in);
}

// A pipe is read as it comes, not at the stream's own position.
composed compose_fast_from_pipe(std::string_view text, std::size_t refill_size) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    std::thread writer([&] {
        for (std::string_view rest = text; !rest.empty();) {
            const ssize_t wrote = ::write(ends[1], rest.data(), rest.size());
            if (wrote <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(wrote));
        }
        ::close(ends[1]);
    });
    kel_in_stream in(test_disk(), file_ptr{::fdopen(ends[0], "r")}, refill_size);
    composed result = compose_fast(in);
    // A byte 255 ends a composition early; the writer must still get rid of the rest.
    while (in.get() != kel_in_stream::end_of_input) {
    }
    writer.join();
    return result;
}

// The same three ways of reading, for one generated template.
void expect_composed_as_the_plain_composer(const std::string& text, const scratch_dir& dir, std::size_t refill_size) {
    SCOPED_TRACE(testing::PrintToString(text));
    const composed expected = compose_reference(text);
    kel_in_stream memory(text.data(), text.size());
    ASSERT_EQ(compose_fast(memory), expected) << "from memory";
    ASSERT_EQ(compose_fast_from_file(dir, text, refill_size), expected) << "file, refills of " << refill_size;
    ASSERT_EQ(compose_fast_from_pipe(text, refill_size), expected) << "piped, refills of " << refill_size;
}

TEST(tape_reference, generated_templates_compose_as_the_plain_composer_does) {
    std::mt19937 random(20261220);
    scratch_dir dir;
    for (int round = 0; round < 400 && !testing::Test::HasFatalFailure(); ++round) {
        const std::string text = generate_template(random);
        expect_composed_as_the_plain_composer(text, dir, std::uniform_int_distribution<std::size_t>(1, 300)(random));
    }
}

TEST(tape_reference, gets_and_sets_run_at_once_compose_as_the_plain_composer_does) {
    // Guards the shortcut for whole gets and sets in the buffer: any other shape, or a cut one, must go the long way.
    std::mt19937 random(20261221);
    scratch_dir dir;
    const std::vector<std::string> pieces = get_and_set_pieces();
    for (int round = 0; round < 400 && !testing::Test::HasFatalFailure(); ++round) {
        const std::string text = generate_template(random, pieces);
        expect_composed_as_the_plain_composer(text, dir, std::uniform_int_distribution<std::size_t>(1, 40)(random));
    }
}

// A get or a set run from the buffer, followed by anything but the closing
// tag: the rest of its block goes on the long way, from where the command
// stopped, with whatever ended it counting as an '@'.
std::vector<std::string> pieces_after_a_buffered_command() {
    return {"<@?g x",   "<@?s x v",  " ",  ",", ";",  "@",    ">", "@>",
            "?g y",     "?s y w",    "?q", "#", "\n", "\xff", "x", std::string("\0", 1),
            "<@?g x@>", "<@?s x 1@>"};
}

TEST(tape_reference, blocks_going_on_after_a_buffered_command_compose_as_the_plain_composer_does) {
    // Guards the hand-over to the block processor: the tape slots, the error sink and the sweep it is left.
    std::mt19937 random(20261222);
    scratch_dir dir;
    const std::vector<std::string> pieces = pieces_after_a_buffered_command();
    for (int round = 0; round < 400 && !testing::Test::HasFatalFailure(); ++round) {
        const std::string text = generate_template(random, pieces);
        expect_composed_as_the_plain_composer(text, dir, std::uniform_int_distribution<std::size_t>(1, 40)(random));
    }
}

// The composer looks at text 64 bytes at a time: an opening tag, a comment
// start and bytes that only look special, split by that edge and by the
// 128-byte ring's, in runs of every length from 60 to 132.
std::string block_edge_text() {
    std::string text;
    for (std::size_t run = 60; run <= 132; ++run) {
        text += std::string(run, 'x') + (run % 3 == 0 ? "<@?g a@>" : run % 3 == 1 ? "\n#c\n" : "a@b#c");
    }
    return text + "\n";
}

struct boundary_case {
    const char* guards;
    std::string text;
};

TEST(tape_reference, rules_split_across_a_refill_hold_at_every_split) {
    const boundary_case cases[] = {
        {"a run of text crossing refills", std::string(1000, 'r') + "\n"},
        {"an opening tag split by a refill", "ab<@?s x 1@>cd<@?g x@>e\n"},
        {"a comment start split by a refill", "line\n#comment\nnext\n"},
        {"a byte 255 at a refill", "text\xffrest\n"},
        {"a '<' then '@' after a long run",
         std::string(200, 'x') + "<@?s a b@>" + std::string(200, 'y') + "<@?g a@>\n"},
        {"a command reading past the tape and a run after it",
         "<@?s v " + std::string(500, 'w') + "@>" + std::string(130, 'z') + "<@?g v@>\n"},
        {"tags, comments and lone '@' or '#' on both sides of a 64-byte scan block", block_edge_text()},
    };
    scratch_dir dir;
    for (const boundary_case& c : cases) {
        SCOPED_TRACE(c.guards);
        const composed expected = compose_reference(c.text);
        for (std::size_t refill_size = 1; refill_size <= 20; ++refill_size) {
            ASSERT_EQ(compose_fast_from_file(dir, c.text, refill_size), expected) << "file, refills of " << refill_size;
            ASSERT_EQ(compose_fast_from_pipe(c.text, refill_size), expected) << "piped, refills of " << refill_size;
        }
    }
}

}  // namespace

namespace {

// Standard error as it reads without places: each line's "page.kel:L:C: "
// taken off, the warnings and notes that only places add left out.
std::string without_places(const std::string& located) {
    // A diagnostic's severity goes with its place; a warning's or a note's line is dropped whole below.
    static const std::regex place("^page\\.kel(:[0-9]+:[0-9]+)?: (error: |(?=warning: |note: ))");
    std::string plain;
    std::size_t start = 0;
    while (start < located.size()) {
        const std::size_t end = std::min(located.find('\n', start), located.size() - 1) + 1;
        const std::string line = std::regex_replace(located.substr(start, end - start), place, "",
                                                    std::regex_constants::format_first_only);
        if (!line.starts_with("warning: ") && !line.starts_with("note: ")) plain += line;
        start = end;
    }
    return plain;
}

composed compose_located(std::string_view text) {
    kel_context ctx;
    ctx.reporter.locating = true;
    kel_in_stream in(text.data(), text.size());
    const kel_place page(ctx.reporter, "page.kel", &in);
    return compose_fast(ctx, in);
}

}  // namespace

TEST(tape_reference, places_and_warnings_change_nothing_but_standard_error) {
    // Guards --where: the shortcuts it turns down go the long way to the same page, and every diagnostic is still
    // written, in the same order, with its place before it.
    std::mt19937 random(20261223);
    std::vector<std::string> pieces = get_and_set_pieces();
    for (const std::string& piece : pieces_after_a_buffered_command()) pieces.push_back(piece);
    for (const char* piece : {"<@?s e a@b.c@>", "\n#x { y }\n", "\n#<p>\n", "<@?m nothere x@>", "<@?i missing@>"})
        pieces.emplace_back(piece);
    for (int round = 0; round < 400 && !testing::Test::HasFatalFailure(); ++round) {
        const std::string text = generate_template(random, pieces);
        SCOPED_TRACE(testing::PrintToString(text));
        kel_in_stream plain_in(text.data(), text.size());
        const composed plain = compose_fast(plain_in);
        const composed located = compose_located(text);
        ASSERT_EQ(located.page, plain.page);
        ASSERT_EQ(without_places(located.diagnostics), plain.diagnostics);
    }
}
