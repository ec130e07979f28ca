// A page composed into its file: the file ends up as the page composed in
// memory, and a template that reads its own page while it is being written
// finds there exactly what the commands before it flushed.
#include <string>

#include <gtest/gtest.h>

#include "compose_text.h"
#include "kelvar.h"
#include "scratch_dir.h"
#include "tape.h"

namespace {

TEST(page_file, a_long_page_reaches_its_file_byte_for_byte) {
    // Guards the file output's buffer, its drains and the long runs written past it.
    std::string text;
    for (int i = 0; text.size() < 400000; ++i)
        text += "<p>line " + std::to_string(i) + "</p><@?s n " + std::to_string(i) + "@><@?g n@>\n" +
                std::string(static_cast<std::size_t>(i % 97) * 1000, 'x') + "\n";
    scratch_dir dir;
    dir.write("page.kel", text);
    kel_var_reset_table();
    ASSERT_EQ(kel_compose_page((dir / "page.kel").c_str(), (dir / "page.html").c_str()), 0);
    kel_var_reset_table();
    EXPECT_EQ(read_file(dir / "page.html"), compose_text(text));
}

TEST(page_file, a_page_that_includes_itself_finds_what_was_flushed) {
    // Guards the deferred flushes: the get's flush must be in the file before the include reads it.
    scratch_dir dir;
    const std::string page = (dir / "page.html").string();
    // When the include reads the page, the get has flushed "AB1"; "CD" is written but not flushed.
    dir.write("page.kel", "<@?s a 1@>AB<@?g a@>CD<@?i " + page + "@>\n");
    kel_var_reset_table();
    ASSERT_EQ(kel_compose_page((dir / "page.kel").c_str(), page.c_str()), 0);
    EXPECT_EQ(read_file(page), "AB1CD" "AB " " ");
}

}  // namespace
