// The listing of a directory's pages, kept as its templates' names: the
// paths made from each name, and copies that share the names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listed_pages.h"

namespace {

struct listed_case {
    const char* source_dir;
    const char* destination_dir;
    const char* extension;
    const char* name;
    const char* source;
    const char* destination;
};

// In the expected destinations the name loses its ending from a dot on before the extension is
// added: "a.b.kelmora" keeps "a.b" and becomes "out/a.b.html", ".kel" with an empty extension
// leaves nothing, and a name without a dot is kept whole.
TEST(listed_pages, each_path_is_made_from_the_name) {
    const std::vector<listed_case> cases = {
        {"src/", "out/", ".html", "about.kel", "src/about.kel", "out/about.html"},
        {"src/", "out/", ".html", "a.b.kelmora", "src/a.b.kelmora", "out/a.b.html"},
        // Directories are prefixes, taken as they are.
        {"src", "../out", ".htm", "index.kel", "srcindex.kel", "../outindex.htm"},
        {"", "", "", ".kel", ".kel", ""},
        {"s/", "d/", ".html", "no-extension", "s/no-extension", "d/no-extension.html"},
    };
    for (const listed_case& c : cases) {
        kel_listed_pages pages(c.source_dir, c.destination_dir, c.extension);
        // Another page goes in first, so the name under test sits at index 1 and a lookup that
        // ignored its index would show.
        pages.add("first.kel");
        pages.add(c.name);
        ASSERT_EQ(pages.size(), 2U);
        EXPECT_EQ(pages.name(1), c.name);
        EXPECT_EQ(pages.source(1), c.source);
        EXPECT_EQ(pages.destination(1), c.destination);
        // The string starts out longer than any expected path, so text merely appended or written
        // over its start would leave a tail. The second call then finds the source path in it.
        std::string path = "a longer path than the one made, left from the page before";
        pages.source_into(1, path);
        EXPECT_EQ(path, c.source);
        pages.destination_into(1, path);
        EXPECT_EQ(path, c.destination);
        EXPECT_EQ(pages.source(0), std::string(c.source_dir) + "first.kel");
    }
}

TEST(listed_pages, a_listing_without_pages_is_empty) {
    const kel_listed_pages none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0U);
    const kel_listed_pages named("src/", "out/", ".html");
    EXPECT_TRUE(named.empty());
}

TEST(listed_pages, a_copy_that_adds_leaves_the_listing_it_was_copied_from_as_it_was) {
    kel_listed_pages pages("src/", "out/", ".html");
    pages.add("a.kel");
    kel_listed_pages copy = pages;
    copy.add("b.kel");
    // Both listings grow after the copy, so index 1 must differ between them while index 0 stays
    // common to both.
    pages.add("c.kel");
    ASSERT_EQ(pages.size(), 2U);
    ASSERT_EQ(copy.size(), 2U);
    EXPECT_EQ(pages.source(1), "src/c.kel");
    EXPECT_EQ(copy.source(1), "src/b.kel");
    EXPECT_EQ(copy.destination(0), "out/a.html");
}

}  // namespace
