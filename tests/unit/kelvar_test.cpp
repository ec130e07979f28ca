/*
 * Sets, reads, renames, sweeps and clears a variable table through its public calls and compares
 * what lookups then return. Slot numbers aren't exposed, so the tests infer them: when two slots
 * carry one name, the lower one answers, and a rename can create such a pair on purpose. A free
 * slot is one named KEL_UNDEFINED, which is also the text a failed lookup returns. Expected values
 * therefore depend on the order of the calls in a test, since each new name takes the lowest free
 * slot.
 */
#include <string>

#include <gtest/gtest.h>

#include "context.h"
#include "kelvar.h"

namespace {

// Because gtest builds a new fixture object per test, slot counting starts at 0 each time: the
// first new name lands in slot 0, the second in slot 1.
class kelvar : public testing::Test {
protected:
    // A fresh table for each test.
    kel_context ctx;

    // Defines count variables named v0, v1, ... so that the lowest slots are taken.
    void fill(int count) {
        for (int i = 0; i < count; ++i) kel_var_set(ctx.variables, ("v" + std::to_string(i)).c_str(), "x");
    }
};

TEST_F(kelvar, missing_names_read_as_undefined) {
    EXPECT_STREQ(kel_var_get(ctx.variables, "title"), "KEL_UNDEFINED");
    // Unlike "title", this name does match a slot, the free slot 0, whose untouched value is the
    // same text.
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_UNDEFINED"), "KEL_UNDEFINED") << "the first free slot's value";
}

TEST_F(kelvar, assignment_replaces_the_value_in_place) {
    EXPECT_EQ(kel_var_set(ctx.variables, "title", "Home"), 0);
    EXPECT_EQ(kel_var_set(ctx.variables, "title", "About"), 0);
    EXPECT_STREQ(kel_var_get(ctx.variables, "title"), "About");
    const std::string big(10000, 'z');
    kel_var_set(ctx.variables, "big", big.c_str());
    EXPECT_EQ(kel_var_get(ctx.variables, "big"), big);
    EXPECT_STREQ(kel_var_get(ctx.variables, "Title"), "KEL_UNDEFINED") << "names are case-sensitive";
}

TEST_F(kelvar, the_table_grows_by_128_slots) {
    fill(128);
    EXPECT_EQ(kel_variables_count(ctx.variables), 128u);
    // All 128 slots are taken, so this name forces the growth and lands in slot 128.
    kel_var_set(ctx.variables, "one-more", "y");
    EXPECT_EQ(kel_variables_count(ctx.variables), 256u);
    EXPECT_STREQ(kel_var_get(ctx.variables, "one-more"), "y");
    EXPECT_STREQ(kel_var_get(ctx.variables, "v0"), "x");
}

TEST_F(kelvar, a_released_temporary_slot_is_taken_by_the_next_new_variable) {
    fill(3);
    kel_var_set(ctx.variables, "KEL_STRING_abc", "text");
    kel_var_set(ctx.variables, "after", "1");
    // The temporary is in slot 3 and "after" in slot 4. No value names the temporary, so the sweep
    // frees slot 3.
    kel_var_remove_orphans(ctx.variables);
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_abc"), "KEL_UNDEFINED");
    kel_var_set(ctx.variables, "new", "n");
    // The new variable sits in slot 3, before "after": renaming "after" to the
    // same name shows which slot wins.
    kel_var_mv(ctx.variables, "after", "new");
    EXPECT_STREQ(kel_var_get(ctx.variables, "new"), "n");
}

TEST_F(kelvar, assigning_to_the_free_slot_name_leaves_the_slot_free) {
    kel_var_set(ctx.variables, "KEL_UNDEFINED", "ghost");
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_UNDEFINED"), "ghost");
    kel_var_mv(ctx.variables, "KEL_UNDEFINED", "x");
    EXPECT_STREQ(kel_var_get(ctx.variables, "x"), "ghost") << "the rename takes over whatever the free slot held";
    // Slot 0 now belongs to x, so this value goes into slot 1, the lowest slot still free. The
    // name stays free, which lets y claim that slot next.
    kel_var_set(ctx.variables, "KEL_UNDEFINED", "again");
    kel_var_set(ctx.variables, "y", "taken");
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_UNDEFINED"), "KEL_UNDEFINED") << "y took the slot and its value";
}

TEST_F(kelvar, rename_of_a_missing_variable_fails_and_changes_nothing) {
    kel_var_set(ctx.variables, "a", "1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(kel_var_mv(ctx.variables, "nope", "a"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[kelvar] kel_mv: variable nope not found!\n");
    EXPECT_STREQ(kel_var_get(ctx.variables, "a"), "1");
}

TEST_F(kelvar, rename_onto_an_existing_name_leaves_the_lower_slot_first) {
    kel_var_set(ctx.variables, "a", "A");
    kel_var_set(ctx.variables, "b", "B");
    EXPECT_EQ(kel_var_mv(ctx.variables, "b", "a"), 0);
    EXPECT_STREQ(kel_var_get(ctx.variables, "a"), "A");
    // Both slots are named "a" here, and a rename moves only the lowest carrier: slot 0 becomes
    // "b" with "A", leaving slot 1 to answer for "a" with "B".
    EXPECT_EQ(kel_var_mv(ctx.variables, "a", "b"), 0);
    EXPECT_STREQ(kel_var_get(ctx.variables, "b"), "A");
    EXPECT_STREQ(kel_var_get(ctx.variables, "a"), "B");
    const std::string long_name(300, 'n');
    EXPECT_EQ(kel_var_mv(ctx.variables, "a", long_name.c_str()), 0);
    EXPECT_STREQ(kel_var_get(ctx.variables, long_name.c_str()), "B");
}

TEST_F(kelvar, renaming_to_the_free_name_frees_the_slot_and_keeps_its_value) {
    kel_var_set(ctx.variables, "a", "1");
    EXPECT_EQ(kel_var_mv(ctx.variables, "a", "KEL_UNDEFINED"), 0);
    EXPECT_STREQ(kel_var_get(ctx.variables, "a"), "KEL_UNDEFINED");
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_UNDEFINED"), "1") << "the old value stays until the slot is taken";
    kel_var_set(ctx.variables, "b", "2");
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_UNDEFINED"), "KEL_UNDEFINED")
        << "b took slot 0, the next free slot is fresh";
}

TEST_F(kelvar, the_sweep_keeps_referred_temporaries_only) {
    kel_var_set(ctx.variables, "KEL_STRING_kept", "text one");
    kel_var_set(ctx.variables, "KEL_STRING_gone", "text two");
    kel_var_set(ctx.variables, "greeting", "KEL_STRING_kept");
    kel_var_remove_orphans(ctx.variables);
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_kept"), "text one");
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_gone"), "KEL_UNDEFINED");
    // Overwriting the value drops the only reference to the temporary, so the next sweep may
    // release it.
    kel_var_set(ctx.variables, "greeting", "other");
    kel_var_remove_orphans(ctx.variables);
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_kept"), "KEL_UNDEFINED");
}

TEST_F(kelvar, the_sweep_judges_each_temporary_when_it_visits_it) {
    // B refers to A and sits after it: A survives this sweep and goes at the next.
    kel_var_set(ctx.variables, "KEL_STRING_A", "x");
    kel_var_set(ctx.variables, "KEL_STRING_B", "KEL_STRING_A");
    kel_var_remove_orphans(ctx.variables);
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_A"), "x");
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_B"), "KEL_UNDEFINED");
    // B's freed slot still holds the text KEL_STRING_A, but values of free slots don't count as
    // references, so A goes now.
    kel_var_remove_orphans(ctx.variables);
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_A"), "KEL_UNDEFINED");
}

TEST_F(kelvar, a_free_slot_holding_a_temporary_name_keeps_nothing_alive) {
    kel_var_set(ctx.variables, "KEL_STRING_t", "v");
    kel_var_set(ctx.variables, "KEL_UNDEFINED", "KEL_STRING_t");
    kel_var_remove_orphans(ctx.variables);
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_t"), "KEL_UNDEFINED");
    // This reuses slot 0, freed by the sweep above. The search for references includes the
    // temporary's own slot, so its own value keeps it alive.
    kel_var_set(ctx.variables, "KEL_STRING_self", "KEL_STRING_self");
    kel_var_remove_orphans(ctx.variables);
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_self"), "KEL_STRING_self") << "a temporary may refer to itself";
}

}  // namespace

TEST_F(kelvar, a_cleared_table_is_as_a_new_one) {
    // Guards the table of a page composed apart: nothing of what was set, moved or swept stays.
    fill(200);
    // The 200 names have grown the table to 256 slots. With "holder" referring to it, this
    // temporary would survive a sweep, so only the clear can remove it.
    kel_var_mv(ctx.variables, "v3", "KEL_STRING_kept");
    kel_var_set(ctx.variables, "holder", "KEL_STRING_kept");
    kel_var_clear(ctx.variables);
    EXPECT_EQ(kel_variables_count(ctx.variables), 128u);
    EXPECT_STREQ(kel_var_get(ctx.variables, "v0"), "KEL_UNDEFINED");
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_kept"), "KEL_UNDEFINED");
    // Slot 0 held "x" before the clear; freeing names without resetting values would return that
    // here.
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_UNDEFINED"), "KEL_UNDEFINED");
    // Exactly 128 new names fit, so a single slot left occupied would push the count to 256.
    fill(128);
    EXPECT_EQ(kel_variables_count(ctx.variables), 128u) << "every slot of the new table is free";
    EXPECT_STREQ(kel_var_get(ctx.variables, "v127"), "x");
}
