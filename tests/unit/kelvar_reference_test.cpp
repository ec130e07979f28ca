// The indexed variable table against a plain table that scans every slot, as
// the table's rules are written: whatever the indexes do, every lookup, slot
// choice, rename and sweep must come out the same.
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "kelvar.h"

namespace {

const std::string undefined = "KEL_UNDEFINED";

class reference_table {
public:
    std::string get(const std::string& name) const {
        const std::size_t i = find(name);
        return i == npos ? undefined : slots_[i].second;
    }

    void set(const std::string& name, const std::string& value) {
        std::size_t target = find(name);
        if (target == npos) target = find(undefined);
        if (target == npos) {
            target = slots_.size();
            slots_.resize(slots_.size() + 128, {undefined, undefined});
        }
        slots_[target] = {name, value};
    }

    int mv(const std::string& old_name, const std::string& new_name) {
        const std::size_t i = find(old_name);
        if (i == npos) {
            stderr_ += "[kelvar] kel_mv: variable " + old_name + " not found!\n";
            return -1;
        }
        slots_[i].first = new_name;
        return 0;
    }

    void sweep() {
        for (auto& temporary : slots_)
            if (temporary.first.starts_with("KEL_STRING_") && !referred_to(temporary.first))
                temporary.first = undefined;
    }

    std::size_t count() const { return slots_.size(); }
    const std::string& expected_stderr() const { return stderr_; }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t find(const std::string& name) const {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].first == name) return i;
        return npos;
    }

    bool referred_to(const std::string& name) const {
        for (const auto& slot : slots_)
            if (slot.first != undefined && slot.second == name) return true;
        return false;
    }

    std::vector<std::pair<std::string, std::string>> slots_ = std::vector<std::pair<std::string, std::string>>(
        128, {undefined, undefined});
    std::string stderr_;
};

// Names that collide often, the free name, temporaries, near-temporaries and
// enough plain names to make the table grow twice.
std::vector<std::string> name_pool() {
    std::vector<std::string> names = {
        "a", "b", "c", undefined, "KEL_STRING_", "KEL_STRING_x", "KEL_STRING_y", "KEL_STRING_z", "KEL_STRINGx"};
    for (int i = 0; i < 150; ++i) names.push_back("n" + std::to_string(i));
    return names;
}

class random_run {
public:
    explicit random_run(std::uint32_t seed) : random_(seed) {}

    void step() {
        switch (pick(10)) {
        case 0:
        case 1:
        case 2: set(any_name()); break;
        case 3:
        case 4: mv(); break;
        case 5: make_temporary(); break;
        case 6:
        case 7: sweep(); break;
        default: check_one(); break;
        }
    }

    void check_all() {
        ASSERT_EQ(kel_variables_count(ctx.variables), reference_.count());
        for (const std::string& name : names_)
            ASSERT_EQ(kel_var_get(ctx.variables, name.c_str()), reference_.get(name)) << name;
    }

    const reference_table& reference() const { return reference_; }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    std::string any_name() { return names_[pick(names_.size())]; }

    // Values are often names, so that temporaries are kept alive and let go.
    std::string any_value() { return pick(3) == 0 ? "v" + std::to_string(pick(5)) : any_name(); }

    void set(const std::string& name) {
        const std::string value = any_value();
        ASSERT_EQ(kel_var_set(ctx.variables, name.c_str(), value.c_str()), 0);
        reference_.set(name, value);
    }

    void mv() {
        const std::string old_name = any_name();
        const std::string new_name = pick(4) == 0 ? undefined : any_name();
        ASSERT_EQ(kel_var_mv(ctx.variables, old_name.c_str(), new_name.c_str()), reference_.mv(old_name, new_name))
            << old_name << " -> " << new_name;
    }

    void make_temporary() {
        names_.push_back("KEL_STRING_t" + std::to_string(temporaries_++));
        set(names_.back());
    }

    void sweep() {
        kel_var_remove_orphans(ctx.variables);
        reference_.sweep();
    }

    void check_one() {
        const std::string name = any_name();
        ASSERT_EQ(kel_var_get(ctx.variables, name.c_str()), reference_.get(name)) << name;
    }

    kel_context ctx;
    std::mt19937 random_;
    std::vector<std::string> names_ = name_pool();
    reference_table reference_;
    int temporaries_ = 0;
};

TEST(kelvar_reference, many_random_operations_match_a_table_that_scans_every_slot) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        random_run run(seed);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3000 && !testing::Test::HasFatalFailure(); ++i) {
            run.step();
            if (i % 50 == 0) run.check_all();
        }
        if (!testing::Test::HasFatalFailure()) run.check_all();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), run.reference().expected_stderr());
        if (testing::Test::HasFatalFailure()) return;
    }
}

class kelvar_indexes : public testing::Test {
protected:
    // A fresh table for each test.
    kel_context ctx;

    // Defines count variables named v0, v1, ... so that the lowest slots are taken.
    void fill(int count) {
        for (int i = 0; i < count; ++i) kel_var_set(ctx.variables, ("v" + std::to_string(i)).c_str(), "x");
    }

    // The slot that name sits in, read through a rename onto a marker name:
    // only the lowest of the slots carrying the marker answers a lookup.
    std::string slot_order(const std::vector<std::string>& names) {
        std::string order;
        for (const std::string& name : names) order += kel_var_get(ctx.variables, name.c_str()) + std::string(",");
        return order;
    }
};

TEST_F(kelvar_indexes, freed_slots_are_taken_again_lowest_first_after_many_sweeps) {
    // Guards the free-slot order: slots freed over several sweeps, in any order, are reused from the lowest up.
    fill(200);
    for (const std::vector<int>& round : {std::vector<int>{150, 3}, {77, 0}, {128}}) {
        for (int i : round)
            kel_var_mv(ctx.variables, ("v" + std::to_string(i)).c_str(), ("KEL_STRING_" + std::to_string(i)).c_str());
        kel_var_remove_orphans(ctx.variables);
    }
    for (int i = 0; i < 6; ++i)
        kel_var_set(ctx.variables, ("new" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    // new0..new4 took slots 0, 3, 77, 128 and 150: each sits just below the
    // variable it is renamed onto here, so each lookup finds it.
    const std::vector<std::string> next_above = {"v1", "v4", "v78", "v129", "v151"};
    for (int i = 0; i < 5; ++i) kel_var_mv(ctx.variables, ("new" + std::to_string(i)).c_str(), next_above[i].c_str());
    EXPECT_EQ(slot_order(next_above), "0,1,2,3,4,");
    EXPECT_EQ(slot_order({"new5", "v199"}), "5,x,") << "new5 took the first slot never used, 200";
    EXPECT_EQ(kel_variables_count(ctx.variables), 256u);
}

TEST_F(kelvar_indexes, duplicate_names_after_renames_give_way_to_the_next_lowest) {
    // Guards the per-name slot order: when the lowest carrier of a name leaves, the next lowest answers.
    kel_var_set(ctx.variables, "a", "A0");
    kel_var_set(ctx.variables, "b", "B1");
    kel_var_set(ctx.variables, "c", "C2");
    kel_var_mv(ctx.variables, "c", "x");
    kel_var_mv(ctx.variables, "a", "x");
    kel_var_mv(ctx.variables, "b", "x");
    EXPECT_EQ(slot_order({"x"}), "A0,");
    kel_var_mv(ctx.variables, "x", "KEL_UNDEFINED");
    EXPECT_EQ(slot_order({"x", "KEL_UNDEFINED"}), "B1,A0,") << "slot 0 is free again and keeps its value";
    kel_var_set(ctx.variables, "x", "again");
    EXPECT_EQ(slot_order({"x"}), "again,") << "the assignment goes to the lowest carrier, slot 1";
    kel_var_mv(ctx.variables, "x", "y");
    EXPECT_EQ(slot_order({"x", "y"}), "C2,again,");
    kel_var_set(ctx.variables, "z", "Z");
    kel_var_mv(ctx.variables, "z", "x");
    EXPECT_EQ(slot_order({"x"}), "Z,") << "z took free slot 0, below the other x";
}

TEST_F(kelvar_indexes, the_sweep_follows_renames_in_and_out_of_the_temporary_prefix) {
    // Guards the set of temporaries: a rename makes or unmakes a temporary, and its value counts while defined.
    kel_var_set(ctx.variables, "plain", "text");
    kel_var_set(ctx.variables, "KEL_STRING_t", "kept by nobody");
    kel_var_mv(ctx.variables, "KEL_STRING_t", "now_plain");
    kel_var_mv(ctx.variables, "plain", "KEL_STRING_p");
    kel_var_set(ctx.variables, "holder", "KEL_STRING_p");
    kel_var_remove_orphans(ctx.variables);
    EXPECT_EQ(slot_order({"now_plain", "KEL_STRING_p"}), "kept by nobody,text,");
    kel_var_mv(ctx.variables, "holder", "KEL_UNDEFINED");
    kel_var_remove_orphans(ctx.variables);
    EXPECT_EQ(slot_order({"KEL_STRING_p"}), "KEL_UNDEFINED,") << "a freed slot's value refers to nothing";
    kel_var_mv(ctx.variables, "KEL_UNDEFINED", "back");
    kel_var_set(ctx.variables, "KEL_STRING_q", "q");
    kel_var_set(ctx.variables, "KEL_UNDEFINED", "KEL_STRING_q");
    kel_var_mv(ctx.variables, "KEL_UNDEFINED", "holder");
    kel_var_remove_orphans(ctx.variables);
    EXPECT_EQ(slot_order({"back", "KEL_STRING_q"}), "text,q,")
        << "a free slot made a variable again keeps the value it held, and that value now counts";
}

TEST_F(kelvar_indexes, two_holders_of_one_temporary_keep_it_until_both_let_go) {
    // Guards the count of referrers: one holder letting go must not release a temporary another still holds.
    kel_var_set(ctx.variables, "KEL_STRING_t", "shared");
    kel_var_set(ctx.variables, "first", "KEL_STRING_t");
    kel_var_set(ctx.variables, "second", "KEL_STRING_t");
    kel_var_set(ctx.variables, "first", "other");
    kel_var_remove_orphans(ctx.variables);
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_t"), "shared");
    kel_var_mv(ctx.variables, "second", "KEL_UNDEFINED");
    kel_var_remove_orphans(ctx.variables);
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_STRING_t"), "KEL_UNDEFINED");
}

TEST_F(kelvar_indexes, the_free_name_reaches_the_lowest_free_slot_even_in_a_full_table) {
    // Guards the free name's special path: a full table has no slot of that name, and a store grows it.
    fill(128);
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_UNDEFINED"), "KEL_UNDEFINED");
    testing::internal::CaptureStderr();
    EXPECT_EQ(kel_var_mv(ctx.variables, "KEL_UNDEFINED", "x"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[kelvar] kel_mv: variable KEL_UNDEFINED not found!\n");
    kel_var_set(ctx.variables, "KEL_UNDEFINED", "ghost");
    EXPECT_EQ(kel_variables_count(ctx.variables), 256u);
    EXPECT_STREQ(kel_var_get(ctx.variables, "KEL_UNDEFINED"), "ghost");
    EXPECT_EQ(kel_var_mv(ctx.variables, "KEL_UNDEFINED", "KEL_UNDEFINED"), 0);
    EXPECT_EQ(kel_var_mv(ctx.variables, "KEL_UNDEFINED", "x"), 0);
    EXPECT_STREQ(kel_var_get(ctx.variables, "x"), "ghost");
    kel_var_set(ctx.variables, "y", "1");
    kel_var_mv(ctx.variables, "y", "x");
    EXPECT_STREQ(kel_var_get(ctx.variables, "x"), "ghost") << "x took slot 128, y the next one";
}

}  // namespace
