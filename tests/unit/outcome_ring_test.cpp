// The ring that holds the outcomes of the pages composed ahead of the
// report going out: how far ahead a page may be composed, and that an
// outcome taken out is held no longer.
#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "outcome_ring.h"

namespace {

struct held_outcome {
    std::shared_ptr<std::string> report;
};

TEST(outcome_ring, a_page_has_room_only_once_the_page_a_width_before_it_is_taken) {
    kel_outcome_ring<held_outcome> ring(3);
    EXPECT_TRUE(ring.has_room_for(0));
    EXPECT_TRUE(ring.has_room_for(2));
    EXPECT_FALSE(ring.has_room_for(3));
    ring.take(0);
    EXPECT_TRUE(ring.has_room_for(3));
    EXPECT_FALSE(ring.has_room_for(4));
    ring.take(1);
    ring.take(2);
    EXPECT_TRUE(ring.has_room_for(5));
    EXPECT_FALSE(ring.has_room_for(6));
    EXPECT_EQ(ring.taken(), 3U);
}

TEST(outcome_ring, a_width_of_none_is_one) {
    kel_outcome_ring<held_outcome> ring(0);
    EXPECT_EQ(ring.width(), 1U);
    EXPECT_TRUE(ring.has_room_for(0));
    EXPECT_FALSE(ring.has_room_for(1));
}

TEST(outcome_ring, an_outcome_taken_is_let_go_by_the_ring_and_its_place_is_empty_for_the_next) {
    kel_outcome_ring<held_outcome> ring(2);
    for (std::size_t page = 0; page < 6; ++page) {
        ring.at(page).report = std::make_shared<std::string>("page " + std::to_string(page));
        const std::weak_ptr<std::string> report = ring.at(page).report;
        if (page < 1) continue;
        held_outcome taken = ring.take(page - 1);
        ASSERT_TRUE(taken.report);
        EXPECT_EQ(*taken.report, "page " + std::to_string(page - 1));
        const std::weak_ptr<std::string> written = taken.report;
        taken = {};
        EXPECT_TRUE(written.expired()) << "page " << page - 1 << " is still held once written";
        EXPECT_FALSE(report.expired());
        // The place taken from is the one the page after the next has.
        EXPECT_FALSE(ring.at(page + 1).report) << "page " << page + 1 << " finds the place taken";
    }
}

}  // namespace
