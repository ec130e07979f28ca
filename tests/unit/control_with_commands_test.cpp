// The conditional and loop commands together with set (?s), get (?g), math
// (?r) and string (?"): loops that count down, bodies that store variables,
// names given as literal text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose_text.h"
#include "notices.h"
#include "page_cases.h"

namespace {

class control_with_commands : public testing::Test {};

const std::string U_q = notice::unknown_command('q');

TEST_F(control_with_commands, a_loop_runs_while_its_body_keeps_the_value_positive) {
    // Guards against a loop that reads its variable once, or passes that are not compositions of their own.
    expect_pages({
        {"three passes, each a composition ending in a space",
         {{"n", "3"}, {"one", "1"}},
         "[<@?w n <@<@?g n@><@?r- n one@>\n@>@>]\n",
         "[3 2 1 ] "},
        {"a value lowered below zero ends the loop",
         {{"n", "2"}, {"three", "3"}},
         "<@?w n <@<@?g n@><@?r- n three@>\n@>@>\n",
         "2  "},
        {"the value is looked up before every pass, not once",
         {{"n", "5"}},
         "<@?w n <@<@?g n@><@?s n stop@>\n@>@>\n",
         "5  "},
        {"a loop in a loop, its variable set afresh on every outer pass",
         {{"n", "2"}, {"one", "1"}},
         "<@?w n <@<@?s m 2@><@?w m <@x<@?r- m one@>\n@>@>;<@?r- n one@>\n@>@>\n",
         "x x ; x x ;  "},
        {"a loop in an if body that runs",
         {{"a", "1"}, {"n", "2"}, {"one", "1"}},
         "<@?f a <@?w n <@<@?g n@><@?r- n one@>,@>@> @>\n",
         "2 1  "},
    });
}

TEST_F(control_with_commands, an_if_body_runs_its_commands_only_when_true) {
    // Guards against a skipped body whose commands run, or a string in it that ends the skip.
    const std::string banner = "<@?s is_home 1@><@?s banner Hi@>[<@?f is_home <@?g banner@> @>]\n";
    const std::string store_in_body = "<@?f a <@?s b yes@> @><@?g b@>\n";
    const std::string string_in_body = "<@?f a <@?s b ?\"x@>y\"@> @><@?g ?g b@>\n";
    expect_pages({
        {"a value set to 1 by the template", {}, banner, "[Hi] "},
        {"a value set to 1 and a space", {}, "<@?s a 1 @><@?f a <@?q@> @>\n", " "},
        {"a set in a body that runs", {{"a", "1"}}, store_in_body, "yes "},
        {"a set in a skipped body", {}, store_in_body, "KEL_UNDEFINED "},
        {"a string holding a closing tag, in a body that runs", {{"a", "1"}}, string_in_body, "x@>y "},
        {"a string holding a closing tag, in a skipped body", {}, string_in_body, "KEL_UNDEFINED "},
    });
}

TEST_F(control_with_commands, a_name_given_as_literal_text) {
    // Guards against a handler that eats the space after a name made by a nested string command.
    // The nested string command stops right after its closing quote, so the
    // space after it is the first character that the handler reads itself.
    expect_pages({
        {"if on the literal 1", {}, "x<@?f ?\"1\" <@?q@> @>y\n", "x" + U_q + "y "},
        {"if on the literal 01", {}, "x<@?f ?\"01\" <@?q@> @>y\n", "xy "},
        // The temporary holding 3 is swept when the pass's first block closes,
        // which ends the loop after one pass.
        {"while on a literal: the single space counts as a second one", {}, "x<@?w ?\"3\" <@<@>A\n@>@>y\n", "x@A y "},
    });
}

}  // namespace
