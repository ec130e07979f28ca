// The record of the files a run has read: every file noted is held, by the
// copy that noted it and by every other, however many were noted since.
#include <cstdint>

#include <gtest/gtest.h>

#include "files_read.h"

namespace {

kel_file_identity file(std::uint64_t inode) { return kel_file_identity{1, inode}; }

TEST(files_read, every_file_noted_is_held_by_every_copy_after_many_more) {
    kel_files_read reads;
    kel_files_read copy(reads);
    // Descending and ascending, a part noted again between pages.
    for (std::uint64_t page = 0; page < 1000; ++page) {
        reads.note(file(page % 2 == 0 ? 100000 - page : 200000 + page));
        reads.note(file(7));
    }
    copy.note(file(9));
    for (std::uint64_t page = 0; page < 1000; ++page) {
        const kel_file_identity noted = file(page % 2 == 0 ? 100000 - page : 200000 + page);
        EXPECT_TRUE(reads.holds(noted)) << page;
        EXPECT_TRUE(copy.holds(noted)) << page;
    }
    EXPECT_TRUE(reads.holds(file(7)));
    EXPECT_TRUE(reads.holds(file(9)));
    EXPECT_FALSE(reads.holds(file(8)));
    EXPECT_FALSE(copy.holds(file(150000)));
}

}  // namespace
