/*
 * Runs short template pages through compose_text and compares the written page, the messages on
 * standard error or the variables left in the context. Most cases are table rows giving a
 * description, the preset variables, the page text and the expected output, in which the page's
 * final newline appears as a space. Tests that need state to outlive one page, such as those for
 * temporaries, keep a kel_context of their own and compose into it again.
 */
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compose_text.h"
#include "context.h"
#include "kelvar.h"
#include "notices.h"
#include "page_cases.h"

namespace {

// Each call starts from a new context, so nothing set by one page can reach the next.
std::string compose_fresh(const std::vector<variable>& preset, const std::string& text) {
    kel_context ctx;
    preset_variables(ctx, preset);
    return compose_text(ctx, text);
}

const std::string handler_failed_in_block = notice::handler_failed('m') + notice::processor_error;

// Two rows show how the parser steps. In "?s v ?g a ?g b" the first get supplies the value A, and
// the second runs as a command of its own, writing B where the block stands, hence "B|A". In
// "<@?g@>x y@>" the character after the letter is skipped, here the '@', so the name read is ">x"
// and the block lasts until the next "@>".
TEST(get_and_set, store_and_write_values) {
    expect_pages({
        {"an unset variable reads as undefined", {}, "<@?g title@>\n", "KEL_UNDEFINED "},
        {"a value runs to the '@'", {}, "<@?s title Home Page@><@?g title@>\n", "Home Page "},
        {"trailing spaces stay in a value", {}, "<@?s t Home @>[<@?g t@>]\n", "[Home ] "},
        {"a get name ends at a comma or a semicolon", {{"a", "A"}, {"b", "B"}}, "<@?g a,?g b;@>\n", "AB "},
        {"a newline does not end a get name", {{"a", "A"}}, "<@?g a\n@>\n", "KEL_UNDEFINED "},
        {"a nested command ends a value", {{"name", "Ann"}}, "<@?s g Hello ?g name@><@?g g@>\n", "Hello Ann "},
        {"a second '?' after a splice is a command of the block",
         {{"a", "A"}, {"b", "B"}},
         "<@?s v ?g a ?g b@>|<@?g v@>\n",
         "B|A "},
        {"a get without its name reads on past the closing tag", {{">x", "caught"}}, "<@?g@>x y@>\n", "caught "},
    });
}

// Moving b onto a leaves two slots called a, and a lookup stops at the lower one, so "A" is read
// and not the moved "B". A failed move puts its notices in the page where the block stood, and the
// text after the block still follows.
TEST(move, renames_and_fails_on_missing_names) {
    expect_pages({
        {"the value goes with the new name", {{"a", "1"}}, "<@?m a b@><@?g b@>,<@?g a@>\n", "1,KEL_UNDEFINED "},
        {"a move onto an existing name leaves the lower slot first",
         {{"a", "A"}, {"b", "B"}},
         "<@?m b a@><@?g a@>\n",
         "A "},
        {"a missing name is a handler failure", {}, "x<@?m nope b@>y\n", "x" + handler_failed_in_block + "y "},
    });
    testing::internal::CaptureStderr();
    compose_fresh({}, "<@?m nope b@>\n");
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "[kelvar] kel_mv: variable nope not found!\n" + diagnostic::handler_failed('m') + diagnostic::processor_error);
}

// Comparison works on the text a lookup gives, so an unset name equals a variable that really
// holds KEL_UNDEFINED. The answer is written in the form of a string command, ?"1" or ?"0".
TEST(equals, compares_whole_values) {
    expect_pages({
        {"two undefined variables are equal", {}, "<@?= nothing1 nothing2@>\n", "?\"1\" "},
        {"undefined equals the text KEL_UNDEFINED", {{"u", "KEL_UNDEFINED"}}, "<@?= u none@>\n", "?\"1\" "},
        {"a literal through a string command", {{"title", "Home"}}, "<@?= title ?\"Home\"@>\n", "?\"1\" "},
        {"a trailing space makes a difference", {{"title", "Home "}}, "<@?= title ?\"Home\"@>\n", "?\"0\" "},
        {"case matters", {{"a", "x"}, {"b", "X"}}, "<@?= a b@>\n", "?\"0\" "},
    });
}

// The joined value is stored under the first name, and an unset first name contributes its
// KEL_UNDEFINED text.
TEST(join, appends_the_second_value_to_the_first) {
    expect_pages({
        {"join onto an unset name", {{"b", "B"}}, "<@?j a b@><@?g a@>\n", "KEL_UNDEFINEDB "},
        {"join with itself doubles", {{"a", "ab"}}, "<@?j a a@><@?g a@>\n", "abab "},
        {"a literal separator", {{"a", "x"}}, "<@?j a ?\", \"@><@?g a@>\n", "x,  "},
        {"the character after the letter is dropped", {{"a", "x"}, {"b", "y"}}, "<@?jxa b@><@?g a@>\n", "xy "},
    });
    // The dropped 'a' makes b the first name, the closing tag's '>' begins
    // the second, and the block goes on to the next tag: b becomes "12".
    kel_context ctx;
    preset_variables(ctx, {{"b", "1"}, {">rest", "2"}});
    EXPECT_EQ(compose_text(ctx, "<@?ja b@>rest more@>\n"), " ")
        << "a name right after the letter loses its first character";
    EXPECT_STREQ(kel_var_get(ctx.variables, "b"), "12");
}

TEST(string_command, makes_a_temporary_and_writes_its_name) {
    kel_context ctx;
    // Inside the quotes "@>" does not close the block, and \" stands for a plain quote. The
    // variable greeting holds the temporary's name, not its text, so one get writes the name and a
    // get of a get writes the text.
    const std::string page = compose_text(
        ctx, "<@?s greeting ?\"Hi @> \\\"there\\\"\"@><@?g greeting@>|<@?g ?g greeting@>\n");
    const std::regex expected(R"(KEL_STRING_[A-Za-z0-9]{26}\|Hi @> "there" )");
    EXPECT_TRUE(std::regex_match(page, expected)) << page;
}

TEST(string_command, temporaries_that_nobody_holds_go_at_the_end_of_the_block) {
    kel_context ctx;
    const std::string name = compose_text(ctx, "<@?s n ?\"text\"@><@?g n@>\n");
    // The prefix KEL_STRING_ has 11 characters and the random part 26, so 37 characters cut off
    // the space left by the newline.
    const std::string temporary = name.substr(0, 37);
    EXPECT_STREQ(kel_var_get(ctx.variables, temporary.c_str()), "text") << "held by n, it survives the sweep";
    // The same context is used again: giving n another value drops the last reference, and the
    // sweep after this block removes the temporary.
    compose_text(ctx, "<@?s n other@>\n");
    EXPECT_STREQ(kel_var_get(ctx.variables, temporary.c_str()), "KEL_UNDEFINED");
    const std::string unheld = compose_text(ctx, "<@?\"gone\"@>\n").substr(0, 37);
    EXPECT_STREQ(kel_var_get(ctx.variables, unheld.c_str()), "KEL_UNDEFINED");
}

// Without its word, the command skips the '@' and takes '>' as the first letter, so the banner
// appears although "count" follows.
TEST(info, writes_the_slot_count_or_the_banner) {
    expect_pages({
        {"c gives the count", {}, "<@?b c@>\n", "128 "},
        {"only the first letter counts", {}, "<@?b cat@>\n", "128 "},
        {"any other word gives the banner", {}, "<@?b x@>\n", "\nkel Kelmora ZOPRAL 0.3.0\n "},
        {"info without its word reads on past the tag", {}, "<@?b@>count more@>\n", "\nkel Kelmora ZOPRAL 0.3.0\n "},
    });
    std::vector<variable> many;
    // 129 distinct names are one more than the 128 slots can hold, which makes the table grow to
    // 256.
    for (int i = 0; i < 129; ++i) many.push_back({"v" + std::to_string(i), "x"});
    EXPECT_EQ(compose_fresh(many, "<@?b c@>\n"), "256 ");
}

}  // namespace
