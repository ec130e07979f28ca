// The four programs with their address space limited to 32 MiB and inputs of
// 48 MiB: what streams runs in constant memory, and what must hold the input
// in memory ends with its out-of-memory message and a failure status, never
// with a signal.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "sanitizers.h"
#include "scratch_dir.h"

namespace {

const std::string limit_mib = "32";
const std::string big(48u << 20, 'x');

program_result run_limited(const char* program, std::vector<std::string> args, const scratch_dir& dir) {
    args.insert(args.begin(), {limit_mib, program});
    return run_program(KEL_WITH_ADDRESS_LIMIT, args, dir.path());
}

struct page_run {
    std::string page;
    program_result result;
};

page_run compose_limited(const std::string& page_template) {
    const scratch_dir dir;
    dir.write("page.kel", page_template);
    program_result result = run_limited(KEL_COMPOSE_PAGE, {"page.kel", "out.html"}, dir);
    return {read_file(dir / "out.html"), result};
}

const std::string while_handler_failed =
    "\nKelmora command handler for w returned an error code.\n"
    "\nKelmora command processor error.\n";

class memory_limit : public testing::Test {
protected:
    void SetUp() override {
        if (kel_under_address_sanitizer) GTEST_SKIP() << "sanitized programs cannot run under an address limit";
    }
};

TEST_F(memory_limit, compose_page_streams_text_comments_and_skipped_bodies) {
    // Guards against holding a line, a comment or a skipped if body in memory.
    struct stream_case {
        const char* guards;
        std::string page_template;
        std::string page;
    };
    const stream_case cases[] = {
        {"a line without a newline", big, std::string(big.size() - 1, 'x') + " "},
        {"a comment line", "#" + big + "\nA\n", "A "},
        {"the body of an if whose condition is false", "<@?f no <@" + big + "@> @>B\n", "B "},
    };
    for (const auto& c : cases) {
        const page_run run = compose_limited(c.page_template);
        EXPECT_EQ(run.result.status, 0) << c.guards;
        EXPECT_EQ(run.result.err, "") << c.guards;
        EXPECT_TRUE(run.page == c.page) << c.guards << ": a page of " << run.page.size() << " bytes";
    }
}

TEST_F(memory_limit, minify_js_and_bundle_js_stream_their_files) {
    // Guards against either tool holding a file in memory.
    const scratch_dir dir;
    dir.write("src/a.js", big);
    const program_result minified = run_limited(KEL_MINIFY_JS, {"src/a.js", "out/a.min.js"}, dir);
    EXPECT_EQ(minified.status, 0);
    EXPECT_EQ(minified.err, "");
    EXPECT_TRUE(read_file(dir / "out/a.min.js") == "\n" + big);
    const program_result bundled = run_limited(KEL_BUNDLE_JS, {"out/b.js", "src/", ".js"}, dir);
    EXPECT_EQ(bundled.status, 0);
    EXPECT_EQ(bundled.err, "[jsbundle] bundling file a.js\n");
    EXPECT_TRUE(read_file(dir / "out/b.js") == "\n/* src/a.js */\n" + big);
}

TEST_F(memory_limit, a_value_too_large_ends_compose_page_with_the_readers_message) {
    // Guards against writing through a failed allocation, or dying of it, while a word grows.
    const page_run run = compose_limited("<@?s a " + big + "@>\n");
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.err, "[kelcommands] kel_commands_get_value: CRITICAL OUT-OF-MEMORY, FUCK!\n");
    EXPECT_EQ(run.page, "");
}

TEST_F(memory_limit, values_doubled_without_end_end_compose_page_with_a_message) {
    // Guards against an allocation failing in a handler, or in a nested command's capture, unreported.
    const std::string doubling = "<@?s a xxxxxxxxxxxxxxxx@><@?s n 64@><@?s one 1@>";
    const std::string loop = "?w n <@<@?j a a@><@?r- n one@>@>";
    const page_run in_page = compose_limited(doubling + "<@" + loop + "@>\n");
    EXPECT_EQ(in_page.result.status, 255);
    EXPECT_EQ(in_page.result.err, "compose-page: out of memory\n");
    // Each finished pass left its final space; nothing else was written.
    EXPECT_TRUE(std::regex_match(in_page.page, std::regex(" *"))) << in_page.page;

    const page_run in_argument = compose_limited(doubling + "<@?s b " + loop + "@>\n");
    EXPECT_EQ(in_argument.result.status, 255);
    EXPECT_EQ(in_argument.result.err, "[kelcommands] kel_commands_check_for_command: CRITICAL OUT-OF-MEMORY.\n");
    EXPECT_EQ(in_argument.page, "");
}

TEST_F(memory_limit, a_loop_body_too_large_fails_the_loop_and_the_page_goes_on) {
    // Guards against a loop body that outgrows memory taking the page down with it.
    const page_run run = compose_limited("<@?s n 1@><@?w n <@" + big + "@>@>B\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_TRUE(std::regex_match(
        run.result.err,
        std::regex("segmentation fault caught \\(\\?\\) in kel_handle_while, expect killing of the process soon\\. "
                   "there was also a memory leak of around [0-9]+ bytes\\.\n"
                   "\\[tape\\] kel_inline_command_processor: command handler for w returned an error code\\.\n"
                   "\\[tape\\] kel_inline_command_processor: kel_command_processor returned a non-success "
                   "status\\.\n")))
        << run.result.err;
    // The block goes on where the body was abandoned and closes at the body's own closing tag.
    EXPECT_EQ(run.page, while_handler_failed + "@>B ");
}

TEST_F(memory_limit, compose_dir_stops_with_a_message_when_memory_runs_out) {
    // Guards against compose-dir dying of exhausted memory instead of reporting it.
    const scratch_dir dir;
    dir.write("src/a.kel", "<@?s a " + big + "@>\n");
    const program_result result = run_limited(KEL_COMPOSE_DIR, {"src/", "out/"}, dir);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err,
              "[compose-all-in-dir] src/a.kel -> out/a.html "
              "[kelcommands] kel_commands_get_value: CRITICAL OUT-OF-MEMORY, FUCK!\n");
    EXPECT_EQ(read_file(dir / "out/a.html"), "");
}

}  // namespace
