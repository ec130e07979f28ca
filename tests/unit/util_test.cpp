/*
 * Checks the bounded string copy and append, the random string generator, and the creation of
 * directories and files on a real file system. The string tests look at raw buffer bytes as well
 * as return values, so that a write beyond the given size shows up. Tests that create files work
 * in a scratch_dir of their own, and within a test later checks build on what earlier ones left
 * there. Failure is seen as -1 from mkdir_p and as an empty file_ptr from fopen_mkdir.
 */
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fopenmkdir.h"
#include "randstring.h"
#include "scratch_dir.h"
#include "strl.h"

namespace {

struct strlcpy_case {
    const char* src;
    std::size_t size;
    std::string expected;  // the buffer up to and including the NUL that was written
    std::size_t result;
};

TEST(strlcpy, copies_what_fits_and_reports_the_full_length) {
    // The expected strings carry an explicit length because a plain literal would stop at its NUL.
    // "Home" with size 4 stores "Hom" and a NUL but still returns 4: a result not below the size
    // means the text was cut.
    const strlcpy_case cases[] = {
        {"Home", 5, std::string("Home\0", 5), 4},
        {"Home", 4, std::string("Hom\0", 4), 4},
        {"Home", 1, std::string("\0", 1), 4},
        {"", 3, std::string("\0", 1), 0},
    };
    for (const auto& c : cases) {
        char buffer[8];
        // The filler makes an untouched byte recognizable, so the byte just after the expected NUL
        // can prove that the copy stopped there.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(util::strlcpy(buffer, c.src, c.size), c.result) << c.src << " size " << c.size;
        EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected) << c.src << " size " << c.size;
        EXPECT_EQ(buffer[c.expected.size()], 'x') << "wrote past the copy for size " << c.size;
    }
}

TEST(strlcpy, size_zero_writes_nothing) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(util::strlcpy(buffer, "abc", 0), 3u);
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
}

TEST(strlcat, appends_what_fits_and_never_writes_past_the_buffer) {
    char buffer[8] = "ab";
    EXPECT_EQ(util::strlcat(buffer, "cd", sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "abcd");
    // The joined text would need 4 + 6 = 10 characters, but 8 bytes hold 7 and the NUL, so "hij"
    // is dropped while the result still reports 10.
    EXPECT_EQ(util::strlcat(buffer, "efghij", sizeof buffer), 10u);
    EXPECT_STREQ(buffer, "abcdefg");
    // Without a NUL inside the given size there is no end to append at: the size itself counts as
    // the length, 4 + 3 = 7, and nothing is written.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(util::strlcat(full, "xyz", sizeof full), 7u);
    EXPECT_EQ(std::string(full, 4), "abcd");
}

TEST(strlcat, builds_the_list_break_set) {
    char set[69] = {};
    util::strlcpy(set, ",; ", sizeof set);
    util::strlcat(set, "@\xff", sizeof set);
    EXPECT_EQ(std::string(set, 6), std::string(",; @\xff\0", 6));
}

TEST(randstring, gives_letters_and_digits_of_the_asked_length) {
    kel_random random = kel_random_seeded();
    EXPECT_EQ(randstring(0, random), "");
    const std::string a = randstring(37, random);
    const std::string b = randstring(37, random);
    ASSERT_EQ(a.size(), 37u);
    // The cast matters because isalnum is undefined for negative values other than EOF, which a
    // signed char can hold.
    for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << a;
    EXPECT_NE(a, b) << "the second call must continue the sequence";
    kel_random other = kel_random_seeded();
    EXPECT_NE(randstring(37, other), a) << "each sequence is seeded apart";
}

TEST(mkdir_p, creates_every_directory_along_the_path) {
    scratch_dir dir;
    const std::string path = (dir / "out/a/b").string();
    ASSERT_EQ(mkdir_p(path.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out/a/b"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
    // The mask 0077 picks the group and other permission bits, all of which must be clear.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "directories are private to their owner";
    EXPECT_EQ(mkdir_p(path.c_str()), 0) << "a second call finds them all";
    EXPECT_EQ(mkdir_p((path + "//c/").c_str()), 0) << "doubled and trailing slashes";
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out/a/b/c"));
    EXPECT_EQ(mkdir_p(dir.path().c_str()), 0) << "an absolute path that exists";
}

TEST(mkdir_p, fails_on_too_long_empty_and_blocked_paths) {
    scratch_dir dir;
    const std::string too_long = (dir / std::string(4096, 'a')).string();
    EXPECT_EQ(mkdir_p(too_long.c_str()), -1);
    // errno is read straight after the failing call, before another call can overwrite it.
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(mkdir_p(""), -1);
    dir.write("file", "x");
    EXPECT_EQ(mkdir_p((dir / "file").c_str()), 0) << "a last component that exists as a file counts";
    EXPECT_EQ(mkdir_p((dir / "file/sub").c_str()), -1) << "a middle component that is a file";
}

TEST(fopen_mkdir, creates_the_missing_directories_of_the_file) {
    scratch_dir dir;
    const std::string path = (dir / "site/blog/post.html").string();
    file_ptr f = fopen_mkdir(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("x", f.get());
    // Closing flushes the buffered byte, so it has to come before the file is read back.
    ASSERT_TRUE(close_file(f));
    EXPECT_EQ(read_file(path), "x");
}

TEST(fopen_mkdir, gives_no_stream_when_the_file_cannot_be_made) {
    scratch_dir dir;
    dir.write("blocker", "x");
    EXPECT_FALSE(fopen_mkdir((dir / "blocker/page.html").c_str(), "w"));
    // /proc refuses new files even to root, so the open fails whoever runs the test.
    EXPECT_FALSE(fopen_mkdir("/proc/kelmora-no-such-file", "w")) << "the only slash is the first character";
    const std::string too_long = (dir / std::string(4096, 'a')).string();
    EXPECT_FALSE(fopen_mkdir(too_long.c_str(), "w"));
}

TEST(fopen_mkdir, says_on_standard_output_when_a_name_has_no_slash) {
    testing::internal::CaptureStdout();
    const file_ptr f = fopen_mkdir("", "w");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[fopenmkdir] filename contains no slash.\n");
    EXPECT_FALSE(f);
}

}  // namespace
