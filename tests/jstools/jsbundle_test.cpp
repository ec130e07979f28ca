// The bundler's choice of files and their order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jsbundle.h"
#include "scratch_dir.h"

namespace {

// The extension is compared with its dot, so "xjs" and "js" fail, while ".js" passes although
// nothing stands before the dot. For "a.js." the last dot is the final character, leaving "." to
// compare.
TEST(jsbundle, only_the_part_from_the_last_dot_counts_as_the_extension) {
    struct name_case {
        std::string name;
        bool bundled;
    };
    const std::vector<name_case> table = {
        {"a.js", true},      {"x.min.js", true}, {".js", true},    {"a..js", true},  {"x.JS", false},
        {"x.js.map", false}, {"js", false},      {"x.jsx", false}, {"x.j", false},   {"x.", false},
        {"xjs", false},      {".", false},       {"..", false},    {"a.js.", false}, {".js.js", true},
    };
    for (const name_case& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_bundled_name(c.name, ".js"), c.bundled);
    }
}

TEST(jsbundle, extension_is_matched_exactly_whatever_it_is) {
    EXPECT_TRUE(is_bundled_name("style.css", ".css"));
    EXPECT_FALSE(is_bundled_name("style.css", "css"));
    EXPECT_FALSE(is_bundled_name("a.js", ""));
    // "." and ".." end in the extension "." but are never files to bundle.
    EXPECT_FALSE(is_bundled_name(".", "."));
    // An extension of "." must not let directory entries for self and parent through, yet "a."
    // below is an ordinary name and matches.
    EXPECT_FALSE(is_bundled_name("..", "."));
    EXPECT_TRUE(is_bundled_name("a.", "."));
}

TEST(jsbundle, names_are_listed_in_byte_order) {
    const scratch_dir dir;
    for (const char* name : {"a.min.js", "b.js", "a.js", "B.js", "_.js", "\xff.js", "a-b.js", "Z.js", "x.JS",
                             "x.js.map", "readme", ".js", "a.js.js"})
        dir.write(name, "x");
    // A directory is listed like a file here, because the name alone decides.
    std::filesystem::create_directory(dir / "sub.js");
    std::vector<std::string> names;
    ASSERT_TRUE(list_bundled_names((dir.path().string() + "/").c_str(), ".js", names));
    // Bytes compare as unsigned values: "-" (0x2D) sorts before "." (0x2E), putting "a-b.js" ahead
    // of "a.js", and 0xff comes last instead of turning negative and coming first.
    const std::vector<std::string> expected = {".js",     "B.js",     "Z.js", "_.js",   "a-b.js", "a.js",
                                               "a.js.js", "a.min.js", "b.js", "sub.js", "\xff.js"};
    EXPECT_EQ(names, expected);
}

TEST(jsbundle, listing_a_missing_directory_fails) {
    const scratch_dir dir;
    std::vector<std::string> names;
    EXPECT_FALSE(list_bundled_names((dir / "missing").c_str(), ".js", names));
    // The cause must still be in errno when the call returns false.
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
