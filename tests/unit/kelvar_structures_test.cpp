// The variable table's structures on their own. The name index, where
// numbered names of one family crowd into neighbouring homes: whatever the
// runs of entries look like after inserts, removals and growth, every name
// must be found and no removed one. The slot store, whose segments double.
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "kelvar_index.h"
#include "kelvar_slots.h"

namespace {

class indexed_names {
    std::vector<std::string> names_;

    auto name_of() const {
        return [this](std::uint32_t slot) -> std::string_view { return names_[slot]; };
    }

public:
    void insert(const std::string& name) {
        const auto slot = static_cast<std::uint32_t>(names_.size());
        names_.push_back(name);
        index_.insert(name, slot);
        expected_[name] = slot;
    }

    void erase(const std::string& name) {
        index_.erase_at(index_.position(name, name_of()));
        expected_.erase(name);
    }

    bool contains(const std::string& name) const { return expected_.contains(name); }

    // Every name ever inserted: found at its slot while present, not found once removed.
    void check_all() {
        for (const std::string& name : names_) {
            const std::size_t position = index_.position(name, name_of());
            const auto expected = expected_.find(name);
            if (expected == expected_.end()) {
                ASSERT_EQ(position, kel_name_index::npos) << name << " was removed";
            } else {
                ASSERT_NE(position, kel_name_index::npos) << name << " is missing";
                ASSERT_EQ(index_.slot_at(position), expected->second) << name;
            }
        }
    }

private:
    kel_name_index index_;
    std::unordered_map<std::string, std::uint32_t> expected_;
};

// Few families with many numbers, the same numbers with leading zeros (equal
// homes, different names), digits in the middle, runs too long for a number.
std::vector<std::string> crowded_names() {
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) {
        names.push_back("v" + std::to_string(i));
        names.push_back("list[" + std::to_string(i) + "]");
        names.push_back("a" + std::to_string(i) + "b");
    }
    for (int i = 0; i < 40; ++i) {
        names.push_back("v0" + std::to_string(i));
        names.push_back("w" + std::to_string(i) + "x" + std::to_string(i % 3));
        names.push_back("n12345678901234567890" + std::to_string(i));
        names.push_back("plain" + std::string(static_cast<std::size_t>(i % 7), 'z'));
    }
    return names;
}

TEST(kelvar_index, crowded_families_survive_inserts_removals_and_growth) {
    // Guards the probing and the moving back of entries on removal when many homes are neighbours or equal.
    std::mt19937 random(7);
    const std::vector<std::string> pool = crowded_names();
    indexed_names index;
    for (int step = 0; step < 20000; ++step) {
        const std::string& name = pool[random() % pool.size()];
        if (index.contains(name))
            index.erase(name);
        else
            index.insert(name);
        if (step % 1000 == 0) {
            index.check_all();
            if (testing::Test::HasFatalFailure()) return;
        }
    }
    index.check_all();
}

TEST(kelvar_index, a_family_inserted_in_order_is_found_after_removing_every_other_name) {
    // Guards removal inside long runs of consecutive homes, where later entries must move back past the hole.
    indexed_names index;
    for (int i = 0; i < 5000; ++i) index.insert("item" + std::to_string(i));
    for (int i = 0; i < 5000; i += 2) index.erase("item" + std::to_string(i));
    index.check_all();
}

TEST(kelvar_name_hash, names_that_differ_in_their_last_digit_are_neighbours) {
    // Guards the layout that lets a loop over list[0], list[1], ... stay within two lines of memory for ten names.
    constexpr std::uint32_t group_bits = ~(KEL_NAME_GROUP_SIZE - 1);
    for (const std::string& family : {std::string("list[%]"), std::string("v%"), std::string("a%bcd")}) {
        const auto name = [&](int n) {
            std::string text = family;
            return text.replace(text.find('%'), 1, std::to_string(n));
        };
        const std::uint32_t first = kel_name_hash(name(120));
        for (int n = 120; n < 130; ++n) {
            EXPECT_EQ(kel_name_hash(name(n)) & group_bits, first & group_bits) << name(n);
            EXPECT_EQ(kel_name_hash(name(n)) & ~group_bits, static_cast<std::uint32_t>(n % 10)) << name(n);
        }
        EXPECT_NE(kel_name_hash(name(130)) & group_bits, first & group_bits) << "the next ten go elsewhere";
    }
}

TEST(kelvar_slots, every_slot_keeps_its_own_place_across_segment_boundaries) {
    // Guards the segment arithmetic and the promise that growing never moves a slot handed out.
    kel_slot_store<std::uint32_t> slots;
    constexpr std::uint32_t count = 128 * 64;
    slots.grow(128);
    const std::uint32_t* first = &slots[0];
    while (slots.size() < count) slots.grow(128);
    for (std::uint32_t i = 0; i < count; ++i) slots[i] = i;
    std::vector<std::uint32_t> wrong;
    for (std::uint32_t i = 0; i < count; ++i)
        if (slots[i] != i) wrong.push_back(i);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " slots read back another slot's value, first " << wrong.front();
    EXPECT_EQ(&slots[0], first);
    EXPECT_EQ(slots.size(), count);
}

}  // namespace
