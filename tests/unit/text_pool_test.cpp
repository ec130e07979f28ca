// The pool of texts a watch's steps name: each text kept once, by a number
// that stays while it is held, and a counted pool forgets what no one holds.
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kelvar_text_pool.h"

namespace {

TEST(text_pool, keeps_each_text_once_by_its_number) {
    kel_text_pool pool;
    const std::uint32_t a = pool.number_of("alpha");
    const std::uint32_t b = pool.number_of("beta");
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.number_of("alpha"), a);
    EXPECT_EQ(pool.text(b), "beta");
    EXPECT_EQ(pool.find("beta"), b);
    EXPECT_EQ(pool.find("gamma"), std::nullopt);
    EXPECT_EQ(pool.number_of(""), pool.number_of(""));
}

// A model of who holds what, against the pool, over many texts kept, held,
// released and left unheld, so that the places moved back after a text is
// forgotten are checked in every arrangement the hashes give.
TEST(text_pool, a_counted_pool_forgets_what_no_one_holds_and_finds_the_rest) {
    kel_text_pool pool(kel_text_pool::counting::held);
    std::map<std::string, std::pair<std::uint32_t, int>> held;  // text -> number, holders
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = "KEL_STRING_" + std::to_string(random() % 400);
        if (random() % 3 != 0) {
            const std::uint32_t number = pool.number_of(text);
            if (held.contains(text)) {
                ASSERT_EQ(held[text].first, number) << text;
            }
            if (random() % 4 != 0) {
                pool.hold(number);
                held[text] = {number, held[text].second + 1};
            }
        } else if (!held.empty()) {
            auto it = held.begin();
            std::advance(it, static_cast<long>(random() % held.size()));
            pool.release(it->second.first);
            if (--it->second.second == 0) held.erase(it);
        }
        if (round % 50 == 0) pool.forget_unheld();
    }
    pool.forget_unheld();
    EXPECT_EQ(pool.count(), held.size());
    for (const auto& [text, entry] : held) {
        EXPECT_EQ(pool.find(text), entry.first) << text;
        EXPECT_EQ(pool.text(entry.first), text);
    }
    // What was forgotten is found no more, and its number serves a new text.
    for (int i = 0; i < 400; ++i) {
        const std::string text = "KEL_STRING_" + std::to_string(i);
        if (!held.contains(text)) {
            EXPECT_EQ(pool.find(text), std::nullopt) << text;
        }
    }
    const std::uint32_t highest = pool.size();
    const std::uint32_t reused = pool.number_of("a new text");
    EXPECT_LT(reused, highest);
    EXPECT_EQ(pool.text(reused), "a new text");
}

}  // namespace
