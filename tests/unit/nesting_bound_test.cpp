// The bound on nested commands: 256 commands may run one inside the other,
// through arguments, if bodies, loop passes and includes alike; a command
// past that is not run, and the outermost command around it is abandoned
// where its reading stopped, with the refusal reported where it stood.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose_text.h"
#include "context.h"
#include "notices.h"
#include "page_cases.h"

namespace {

void expect_bounded(const std::vector<page_and_errors_case>& cases) {
    expect_pages_and_errors(cases);
    kel_context ctx;
}

std::string repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// What a block holds after its outermost command `outer` was abandoned because
// `refused` nested too deep.
std::string refusal_in_page(char refused, char outer) {
    return notice::nested_too_deep(refused) + notice::handler_failed(outer) + notice::processor_error;
}

std::string refusal_on_stderr(char refused, char outer) {
    return diagnostic::nested_too_deep(refused) + diagnostic::handler_failed(outer) + diagnostic::processor_error;
}

// A substring whose text is the next command's output: each one nests the next.
const std::string nested_cut = "?u 0,99,";

// Loops over v1..v<count>, each holding 1: every pass first sets its own
// variable to 0 (one level deeper than its loop), then runs the next loop.
std::string nested_loops(int level, int count) {
    const std::string v = "v" + std::to_string(level);
    std::string body = "<@?s " + v + " 0@>";
    body += level < count ? nested_loops(level + 1, count) : "x\n";
    return "<@?w " + v + " <@" + body + "@>@>";
}

std::vector<variable> loop_variables(int count) {
    std::vector<variable> variables;
    for (int i = 1; i <= count; ++i) variables.push_back({"v" + std::to_string(i), "1"});
    return variables;
}

TEST(command_nesting, commands_in_arguments_run_256_deep_and_no_deeper) {
    // Guards against unbounded recursion through arguments, and against a bound off by one either way.
    const char u = 'u';
    expect_bounded({
        {"256 nested commands all run", {}, "a<@" + repeat(nested_cut, 256) + "x@>b\n", "axb ", ""},
        {"the 257th is refused: the outermost command stops, the block goes on after the refused letter",
         {},
         "a<@" + repeat(nested_cut, 257) + "x@>b\n",
         "a" + refusal_in_page(u, u) + "b ",
         refusal_on_stderr(u, u)},
        {"an unknown letter past the bound is only an unknown command",
         {},
         "a<@" + repeat(nested_cut, 256) + "?q@>b\n",
         "a" + notice::unknown_command('q') + "b ",
         diagnostic::unknown_command('q')},
    });
}

TEST(command_nesting, a_hundred_thousand_nested_commands_are_refused_chain_by_chain) {
    // Guards against a stack overflow, and against a depth that is not given back after a refusal:
    // each chain runs 256 commands and loses its 257th, so 389 chains and a last one of 27.
    std::string page = "a", errors;
    for (int i = 0; i < 389; ++i) {
        page += refusal_in_page('u', 'u');
        errors += refusal_on_stderr('u', 'u');
    }
    expect_bounded({{"389 refusals, then the last 27 commands run",
                     {},
                     "a<@" + repeat(nested_cut, 100000) + "x@>b\n",
                     page + "xb ",
                     errors}});
}

TEST(command_nesting, if_bodies_run_256_deep_and_no_deeper) {
    // Guards against unbounded recursion through true conditions.
    const std::vector<variable> one = {{"one", "1"}, {"v", "V"}};
    const std::string nested_if = "?f one <@";
    auto ifs = [&](int count) { return "a<@" + repeat(nested_if, count) + "?g v@>" + repeat("@>", count) + "b\n"; };
    std::string chunks, chunk_errors;
    for (int i = 0; i < 19; ++i) {
        chunks += refusal_in_page('f', 'f');
        chunk_errors += refusal_on_stderr('f', 'f');
    }
    expect_bounded({
        {"the get inside 255 ifs runs", one, ifs(255), "aVb ", ""},
        {"the get inside 256 ifs is refused; the closing tags left over are text", one, ifs(256),
         "a" + refusal_in_page('g', 'f') + repeat("@>", 256) + "b ", refusal_on_stderr('g', 'f')},
        {"5000 nested ifs: 19 chains of 257 refused, then 117 that run", one, ifs(5000),
         "a" + chunks + "V" + repeat("@>", 5000 - 117) + "b ", chunk_errors},
    });
}

TEST(command_nesting, loop_passes_run_256_deep_and_a_refusal_ends_every_loop_around_it) {
    // Guards against unbounded recursion through loops, and against a refusal that leaves the
    // loops around it running: each of these loops ends only by a command of its own pass.
    expect_bounded({
        {"255 nested loops make one pass each", loop_variables(255), "a" + nested_loops(1, 255) + "b\n",
         "ax " + std::string(254, ' ') + "b ", ""},
        {"the 256th loop's own set is refused and the outermost loop is abandoned", loop_variables(256),
         "a" + nested_loops(1, 256) + "b\n", "a" + refusal_in_page('s', 'w') + "b ", refusal_on_stderr('s', 'w')},
    });
}

TEST(command_nesting, includes_count_towards_the_same_bound) {
    // Guards against a bound that only one kind of nesting respects.
    const std::string page = "a<@" + repeat(nested_cut, 100) + "?i kel://v/deep@>b\n";
    expect_bounded({
        {"100 cuts, an include and 155 more cuts run",
         {{"deep", "<@" + repeat(nested_cut, 155) + "x@>\n"}},
         page,
         "ax b ",
         ""},
        {"the 156th cut inside the include is refused",
         {{"deep", "<@" + repeat(nested_cut, 156) + "x@>\n"}},
         page,
         "a" + refusal_in_page('u', 'u') + "b ",
         refusal_on_stderr('u', 'u')},
    });
}

}  // namespace
