// The conditional command ?f and the loop command ?w, with no other command
// of the language: bodies show what ran through unknown-command notices.
//
// A loop needs a body that ends it. Without ?s or ?r, the loop variable here
// is named like a string temporary (KEL_STRING_n): the first block that
// closes inside a pass sweeps it away, so a positive value makes exactly one
// pass as long as the body holds a block.
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "compose_text.h"
#include "kelcommands.h"
#include "kelcommands/control.h"
#include "notices.h"
#include "page_cases.h"
#include "sanitizers.h"
#include "scratch_dir.h"

namespace {

const std::string U_q = notice::unknown_command('q');
const std::string U_x = notice::unknown_command('x');
const std::string U_y = notice::unknown_command('y');
const std::string U_z = notice::unknown_command('z');

// What follows a handler that failed in a block with no closing tag after it.
const std::string failed_at_end = notice::processor_error + notice::open_block_at_end + notice::block_failed + " ";

TEST(kel_handle_if, runs_its_body_only_when_the_value_is_exactly_1) {
    // Guards against reading the condition as a number or a truth word instead of the exact text 1.
    struct value_case {
        const char* guards;
        std::vector<variable> variables;
        bool runs;
    };
    const value_case values[] = {
        {"the one true value", {{"a", "1"}}, true},
        {"a leading zero is not 1", {{"a", "01"}}, false},
        {"a trailing space is not 1", {{"a", "1 "}}, false},
        {"a leading space is not 1", {{"a", " 1"}}, false},
        {"no truthy words", {{"a", "true"}}, false},
        {"an empty value", {{"a", ""}}, false},
        {"11 is not 1", {{"a", "11"}}, false},
        {"an undefined variable", {}, false},
        {"names are compared exactly", {{"A", "1"}}, false},
    };
    std::vector<page_case> cases;
    for (const auto& v : values)
        cases.push_back({v.guards, v.variables, "x<@?f a <@?q@> @>y\n", v.runs ? "x" + U_q + "y " : "xy "});
    cases.push_back({"two spaces before a body that runs", {{"a", "1"}}, "x<@?f a  <@?q@> @>y\n", "x" + U_q + "y "});
    cases.push_back({"two spaces before a body that is skipped", {}, "x<@?f a  <@?q@> @>y\n", "xy "});
    expect_pages(cases);
}

TEST(kel_handle_if, a_skipped_body_is_matched_by_depth) {
    // Guards against a skip that stops at the first closing tag, or a true body that counts nesting.
    // The same template under every combination shows which bodies ran.
    const std::string nested = "<@?f a <@?f b <@?x@> ?y@> ?z@>Z\n";
    expect_pages({
        {"outer false: the skip ends at the second closing tag", {{"b", "1"}}, nested, U_z + "Z "},
        {"outer true, inner false", {{"a", "1"}}, nested, U_y + U_z + "Z "},
        {"both true", {{"a", "1"}, {"b", "1"}}, nested, U_x + U_y + U_z + "Z "},
        {"a true body ends at its first closing tag, whatever '<@' it holds",
         {{"a", "1"}},
         "<@?f a <@ <@ ?x@> ?y@>Z\n",
         U_x + U_y + "Z "},
        {"a skipped body counts that '<@' and runs on to the block's own closing tag",
         {},
         "<@?f a <@ <@ ?x@> ?y@>Z\n",
         notice::open_block_at_end + notice::block_failed + " "},
        {"a skipped '<@>' is an empty body", {}, "<@?f a <@>?x@>?y@>Z\n", U_x + "?y@>Z "},
        {"a true '<@>' is no block: its '@' went to the argument reader, so the body runs on",
         {{"a", "1"}},
         "<@?f a <@>?x@>?y@>Z\n",
         U_x + U_y + "Z "},
    });
}

TEST(kel_handle_if, a_skipped_body_passes_over_quoted_text_whole) {
    // Guards against tags or comment starts inside a skipped string taking part in the matching.
    expect_pages({
        {"a closing tag in a string", {}, "<@?f a <@?x ?\"a@>b\" ?y@> ?z@>Z\n", U_z + "Z "},
        {"an opening tag in a string", {}, "<@?f a <@?\"<@\" ?y@> ?z@>Z\n", U_z + "Z "},
        {"a comment start in a string", {}, "<@?f a <@?\"\n#\" ?y@> ?z@>Z\n", U_z + "Z "},
        {"an escaped quote does not end the string", {}, "<@?f a <@?\"a\\\"@>\" ?y@> ?z@>Z\n", U_z + "Z "},
        {"a quote without '?' before it opens no string", {}, "<@?f a <@ \"@>\" ?y@> ?z@>Z\n", U_y + " ?z@>Z "},
    });
}

TEST(kel_handle_if, comment_lines_in_a_skipped_body) {
    // Guards against a commented closing tag ending a skip, or not counting in the depth.
    expect_pages({
        {"a commented closing tag lowers the depth; two '<@' bring it back to where a tag ends the body",
         {},
         "<@?f a <@\n#c@>\n?x@> <@<@?y@> ?z@>Z\n",
         U_z + "Z "},
        {"a comment ends at its newline", {}, "<@?f a <@\n#c\n?x@> ?z@>Z\n", U_z + "Z "},
        {"a '#' inside a line starts no comment", {}, "<@?f a <@ #@> ?z@>Z\n", U_z + "Z "},
        {"the first character after the name never starts a comment", {}, "<@?f a #<@?x@> ?z@>Z\n", U_z + "Z "},
    });
}

TEST(kel_handle_if, the_end_of_input_before_the_body_closes) {
    // Guards against a lost status, a missing diagnostic or notices in the wrong order at the end of input.
    const std::string if_failed_lines = diagnostic::if_failed + diagnostic::handler_failed('f') +
                                        diagnostic::processor_error + diagnostic::open_block_at_end +
                                        diagnostic::block_failed;
    expect_pages_and_errors({
        {"while skipping", {}, "x<@?f a <@?x", "x" + notice::handler_failed('f') + failed_at_end, if_failed_lines},
        {"while skipping a string that never closes",
         {},
         "x<@?f a <@?\"@>",
         "x" + notice::handler_failed('f') + failed_at_end,
         if_failed_lines},
        {"after a commented closing tag took the depth to -2",
         {},
         "x<@?f a <@\n#c@>\n?y@> ?z@>Z\n",
         "x" + notice::handler_failed('f') + failed_at_end,
         if_failed_lines},
        {"in a body that runs: its own block and the enclosing block both report",
         {{"a", "1"}},
         "x<@?f a <@?x",
         "x" + U_x + notice::open_block_at_end + notice::handler_failed('f') + failed_at_end,
         diagnostic::unknown_command('x') + diagnostic::open_block_at_end + if_failed_lines},
        {"a '#' in the body silences the body's notice only",
         {{"a", "1"}},
         "x<@?f a <@#?x",
         "x" + U_x + notice::handler_failed('f') + failed_at_end,
         diagnostic::unknown_command('x') + diagnostic::open_block_at_end + if_failed_lines},
        {"a '#' in the enclosing block does not silence the body's fresh block",
         {{"a", "1"}},
         "x<@#?f a <@?x",
         "x" + U_x + notice::open_block_at_end + notice::handler_failed('f') + notice::block_failed + " ",
         diagnostic::unknown_command('x') + diagnostic::open_block_at_end + if_failed_lines},
    });
}

TEST(kel_handle_while, matches_its_body_block) {
    // Guards against a loop body that ends anywhere but where the matching rules place its closing tag.
    // With the variable undefined nothing is composed: the output shows only
    // where the enclosing block goes on after the body.
    const auto after_body = [](const std::string& body) { return "<@?w n <@" + body + "@> ?z@>Z\n"; };
    const std::string body_matched = U_z + "Z ";
    expect_pages({
        {"plain text with a newline", {}, after_body("A\nB"), body_matched},
        {"an empty body", {}, after_body(""), body_matched},
        {"one '@' serving both tags", {}, "<@?w n <@> ?z@>Z\n", body_matched},
        {"two spaces before the body", {}, "<@?w n  <@A@> ?z@>Z\n", body_matched},
        {"a nested block", {}, after_body("A<@?x@>B"), body_matched},
        {"a nested body block", {}, after_body("<@?w m <@B<@>C@>@>"), body_matched},
        {"a string's closing tag cannot end the body, and its '<@' restores the depth",
         {},
         after_body("?\"@><@\""),
         body_matched},
        {"an escaped quote keeps the string open", {}, after_body("?\"a\\\"@><@\""), body_matched},
        {"a commented closing tag lowers the depth; the body then needs a '<@' more",
         {},
         after_body("\n#c@>\n<@<@>"),
         body_matched},
        {"a comment ends at its newline", {}, after_body("\n#c\nA"), body_matched},
        {"a string's closing tag inside a nested block closes that block for the matching",
         {},
         after_body("<@?\"x@>\"@>A"),
         " ?z@>Z "},
        {"a quote without '?' before it opens no string", {}, after_body("A\"@>B"), " ?z@>Z "},
    });
}

TEST(kel_handle_while, the_end_of_input_before_the_body_closes) {
    // Guards against composing a body that the input cut short.
    const std::string lines = diagnostic::handler_failed('w') + diagnostic::processor_error +
                              diagnostic::open_block_at_end + diagnostic::block_failed;
    const std::string page = "x" + notice::handler_failed('w') + failed_at_end;
    expect_pages_and_errors({
        {"with nothing to compose anyway", {}, "x<@?w n <@A", page, lines},
        {"a positive value composes nothing of what was read",
         {{"KEL_STRING_n", "1"}},
         "x<@?w KEL_STRING_n <@<@>A",
         page,
         lines},
        {"a commented closing tag took the depth to -2", {}, "x<@?w n <@\n#c@>\n@> ?z@>Z\n", page, lines},
    });
}

TEST(kel_handle_while, reads_its_variable_as_atoi_does) {
    // Guards against a number reader that is stricter than atoi, or that wraps where atoi's range ends.
    struct value_case {
        const char* value;
        bool passes;
    };
    const value_case values[] = {
        {"1", true},
        {"3", true},
        {"7x", true},
        {"  7", true},
        {"\t\n\v\f\r7", true},
        {"+7", true},
        {"1e3", true},
        {"2147483647", true},
        {"2147483648", true},            // clamped to the largest int, not wrapped to a negative one
        {"4294967296", true},            // wrapping would give 0
        {"99999999999999999999", true},  // beyond 64 bits as well
        {"0", false},
        {"00", false},
        {"-3", false},
        {"-0", false},
        {"-4294967295", false},  // wrapping would give 1
        {"-99999999999999999999", false},
        {"x7", false},
        {"", false},
        {"   ", false},
        {"-", false},
        {"+-7", false},
        {"- 7", false},
        {"0x10", false},
        {"KEL_UNDEFINED", false},
    };
    std::vector<page_case> cases;
    for (const auto& v : values) {
        cases.push_back(
            {v.value, {{"KEL_STRING_n", v.value}}, "x<@?w KEL_STRING_n <@<@>A\n@>@>y\n", v.passes ? "xA y " : "xy "});
    }
    cases.push_back({"an undefined variable makes no pass", {}, "x<@?w KEL_STRING_n <@<@>A\n@>@>y\n", "xy "});
    expect_pages(cases);
}

TEST(kel_handle_while, composes_the_text_between_the_body_tags) {
    // Guards against keeping a tag character in the body, or losing one of its own.
    const std::vector<variable> one_pass = {{"KEL_STRING_n", "5"}};
    expect_pages({
        {"the body's final newline becomes the pass's space", one_pass, "x<@?w KEL_STRING_n <@<@>A\n@>@>y\n", "xA y "},
        {"a body without a final newline loses its last character to the space", one_pass,
         "x<@?w KEL_STRING_n <@<@>AB@>@>y\n", "xA y "},
        {"with two spaces the body begins with the opening tag's '@'", one_pass, "x<@?w KEL_STRING_n  <@<@>A\n@>@>y\n",
         "x@A y "},
        {"commands in the body run in the pass", one_pass, "x<@?w KEL_STRING_n <@<@>A<@?q@>B\n@>@>y\n",
         "xA" + U_q + "B y "},
        {"a comment line is dropped from the pass, and its closing tag kept the body open", one_pass,
         "x<@?w KEL_STRING_n <@<@>A\n#c@>\nB<@<@>\n@>@>y\n", "xA\nB y "},
        {"an if in the body that runs",
         {{"KEL_STRING_n", "1"}, {"t", "1"}},
         "x<@?w KEL_STRING_n <@<@>A<@?f t <@?q@>@>B\n@>@>y\n",
         "xA" + U_q + "B y "},
        {"an if in the body that is skipped", one_pass, "x<@?w KEL_STRING_n <@<@>A<@?f t <@?q@>@>B\n@>@>y\n", "xAB y "},
        {"a while in the body", one_pass, "x<@?w KEL_STRING_n <@<@>A<@?w m <@B<@>C@>@>D\n@>@>y\n", "xAD y "},
    });
}

struct handler_case {
    const char* guards;
    int (*handler)(kel_context&, kel_in_stream&, kel_out_stream&);
    std::vector<variable> variables;
    std::string input;  // what follows the command letter
    int status;
    std::string written;
    std::string rest;  // the input left after the handler
};

TEST(control_handlers, consume_the_body_block_through_its_closing_tag) {
    // Guards against a handler that leaves part of its body, or more than it, to the enclosing block.
    const handler_case cases[] = {
        {"a skipped if", kel_handle_if, {}, " a <@?x ?\"@>\" <@ @> @> rest", 0, "", " rest"},
        {"an if that runs", kel_handle_if, {{"a", "1"}}, " a <@?x@> rest", 0, U_x, " rest"},
        {"an if that meets the end of input", kel_handle_if, {}, " a <@?x", -1, "", ""},
        {"a while without passes", kel_handle_while, {}, " n <@A<@?x@>@> rest", 0, "", " rest"},
        {"a while with a pass",
         kel_handle_while,
         {{"KEL_STRING_n", "2"}},
         " KEL_STRING_n <@<@?x@>A\n@> rest",
         0,
         U_x + "A ",
         " rest"},
        {"a while that meets the end of input",
         kel_handle_while,
         {{"KEL_STRING_n", "2"}},
         " KEL_STRING_n <@<@?x",
         -1,
         "",
         ""},
    };
    for (const auto& c : cases) {
        kel_context ctx;
        preset_variables(ctx, c.variables);
        kel_in_stream in(c.input.data(), c.input.size());
        kel_out_stream out(kel_sink::capture);
        testing::internal::CaptureStderr();
        const int status = c.handler(ctx, in, out);
        testing::internal::GetCapturedStderr();
        std::string rest;
        for (int ch = in.get(); ch != kel_in_stream::end_of_input; ch = in.get()) rest.push_back(static_cast<char>(ch));
        out.flush();
        EXPECT_EQ(status, c.status) << c.guards;
        EXPECT_EQ(std::string(out.captured()), c.written) << c.guards;
        EXPECT_EQ(rest, c.rest) << c.guards;
    }
}

TEST(control_handlers, the_while_flushes_its_output_and_the_if_does_not) {
    // Guards against a while that leaves its output buffered, or an if that flushes.
    // Bytes written before the handler reach the file only through a flush.
    struct flush_case {
        const char* guards;
        int (*handler)(kel_context&, kel_in_stream&, kel_out_stream&);
        std::vector<variable> variables;
        std::string input;
        std::string in_file;
    };
    const flush_case cases[] = {
        {"while without passes", kel_handle_while, {}, " n <@A@>", "pre"},
        {"while after its passes", kel_handle_while, {{"KEL_STRING_n", "1"}}, " KEL_STRING_n <@<@>A\n@>", "preA "},
        {"while at the end of input", kel_handle_while, {}, " n <@A", "pre"},
        {"skipped if", kel_handle_if, {}, " a <@?q@>", ""},
        {"if that runs", kel_handle_if, {{"a", "1"}}, " a <@?q@>", ""},
        {"if at the end of input", kel_handle_if, {}, " a <@?q", ""},
    };
    scratch_dir dir;
    for (const auto& c : cases) {
        kel_context ctx;
        preset_variables(ctx, c.variables);
        file_ptr file(std::fopen((dir / "out").c_str(), "w"));
        ASSERT_TRUE(file);
        kel_out_stream out(ctx.disk, file.get());
        out.write("pre");
        kel_in_stream in(c.input.data(), c.input.size());
        testing::internal::CaptureStderr();
        c.handler(ctx, in, out);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_file(dir / "out"), c.in_file) << c.guards;
    }
}

// Lowers the soft limit of the address space to what is mapped now plus
// headroom, so that a large enough allocation fails; restores it when it goes.
class address_space_limit {
public:
    explicit address_space_limit(std::size_t headroom) {
        getrlimit(RLIMIT_AS, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = mapped_bytes() + headroom;
        active_ = lowered.rlim_cur <= saved_.rlim_max && setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~address_space_limit() {
        if (active_) setrlimit(RLIMIT_AS, &saved_);
    }
    address_space_limit(const address_space_limit&) = delete;
    address_space_limit& operator=(const address_space_limit&) = delete;

    bool active() const { return active_; }

private:
    static std::size_t mapped_bytes() {
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    }

    rlimit saved_{};
    bool active_ = false;
};

TEST(kel_handle_while, a_body_too_large_for_memory_is_abandoned) {
    // Guards against composing a part of a body that could not be kept whole.
    if (kel_under_address_sanitizer) GTEST_SKIP() << "the address space limit leaves the sanitizer no room";
    const std::size_t body_size = 32u << 20;
    const std::string input = "<@?w KEL_STRING_n <@" + std::string(body_size, 'x') + "@>@>Z\n";
    kel_context ctx;
    preset_variables(ctx, {{"KEL_STRING_n", "1"}});
    std::string page;
    testing::internal::CaptureStderr();
    {
        address_space_limit limit(8u << 20);
        if (!limit.active()) {
            testing::internal::GetCapturedStderr();
            GTEST_SKIP() << "the address space limit cannot be lowered here";
        }
        page = compose_text(ctx, input);
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    // The rest of the body is text of the enclosing block, whose closing tag
    // is the body's; the second one is page text.
    EXPECT_EQ(page, notice::handler_failed('w') + notice::processor_error + "@>Z ");
    // How much was kept when memory ran out depends on the allocator.
    const std::regex report(
        "segmentation fault caught \\(\\?\\) in kel_handle_while, expect killing of the process soon\\. there was also "
        "a memory leak of around ([0-9]+) bytes\\.\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(errors, match, report)) << errors;
    EXPECT_EQ(errors, match.str(0) + diagnostic::handler_failed('w') + diagnostic::processor_error);
    const unsigned long requested = std::stoul(match.str(1));
    EXPECT_GT(requested, 2u) << "some of the body was kept before memory ran out";
    EXPECT_LT(requested, body_size + 2) << "the body was not kept whole";
}

}  // namespace
