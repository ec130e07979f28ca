// The sets of files a watch's pages used, shared by the pages that used the
// same files, and the pages a change of a file finds through them.
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "use_sets.h"

namespace {

TEST(use_sets, pages_that_used_the_same_files_share_one_set_until_none_holds_it) {
    kel_use_sets sets;
    const std::uint32_t parts = sets.hold({1, 2});
    EXPECT_EQ(sets.hold({1, 2}), parts);
    const std::uint32_t other = sets.hold({2, 3});
    EXPECT_NE(other, parts);
    EXPECT_TRUE(sets.holds(parts, 1));
    EXPECT_FALSE(sets.holds(parts, 3));
    sets.release(parts);
    EXPECT_TRUE(sets.holds(parts, 2)) << "one page still holds it";
    sets.release(parts);
    // Forgotten: its number serves the next set, and its files find it no more.
    EXPECT_EQ(sets.hold({4}), parts);
    std::set<std::uint32_t> found;
    sets.for_users_of(1, [&](std::uint32_t user, std::uint32_t) { found.insert(user); });
    EXPECT_TRUE(found.empty());
}

// Pages that change sets again and again: a change of a file finds every
// page whose set holds it, and the lists of pages stay short.
TEST(use_sets, a_change_of_a_file_finds_the_pages_whose_sets_hold_it) {
    kel_use_sets sets;
    std::map<std::uint32_t, std::uint32_t> set_of;  // page -> its set, as the watch keeps it
    const auto still_its = [&](std::uint32_t page, std::uint32_t set) { return set_of[page] == set; };
    const auto take = [&](std::uint32_t page, const std::vector<std::uint32_t>& files) {
        const std::uint32_t set = sets.hold(files);
        const auto before = set_of.find(page);
        if (before != set_of.end()) sets.release(before->second);
        if (before == set_of.end() || before->second != set) sets.add_user(set, page, still_its);
        set_of[page] = set;
    };
    for (std::uint32_t round = 0; round < 200; ++round)
        for (std::uint32_t page = 0; page < 10; ++page)
            take(page, (page + round) % 2 == 0 ? std::vector<std::uint32_t>{1, 2} : std::vector<std::uint32_t>{2, 3});
    std::set<std::uint32_t> using_one;
    std::size_t listed = 0;
    sets.for_users_of(1, [&](std::uint32_t page, std::uint32_t set) {
        ++listed;
        if (set_of[page] == set) using_one.insert(page);
    });
    std::set<std::uint32_t> expected;
    for (std::uint32_t page = 0; page < 10; ++page)
        if ((page + 199) % 2 == 0) expected.insert(page);
    EXPECT_EQ(using_one, expected);
    EXPECT_LE(listed, 2 * 10 + 16U);
}

}  // namespace
