// The engine over files held in memory: pages composed, includes found and
// refusals made exactly as over the operating system's files, with nothing
// written to a disk.
#include <string>

#include <gtest/gtest.h>

#include "compose_page.h"
#include "context.h"
#include "kelvar.h"
#include "memory_file_system.h"
#include "page_run.h"
#include "tape.h"

namespace {

class memory_files_test : public ::testing::Test {
protected:
    memory_files_test() { ctx.disk.use(files_); }

    memory_file_system files_;
    kel_context ctx;
};

TEST_F(memory_files_test, a_page_is_composed_from_templates_in_memory_into_a_page_in_memory) {
    files_.add("src/page.kel", "<@?s kel_include_path parts/@>[<@?i head@>]<@?g title@>\n");
    files_.add("parts/head.kel", "<@?s title Home@>Head\n");
    ASSERT_EQ(kel_compose_page(ctx, "src/page.kel", "out/page.html"), 0);
    EXPECT_EQ(files_.bytes_of("out/page.html"), "[Head ]Home ");
}

TEST_F(memory_files_test, a_page_that_includes_itself_finds_its_old_bytes_and_is_left_as_it_was) {
    // Guards the pages' memory files: a page read back while it is held must
    // hold its old bytes, and the identity the include finds must be the
    // page's own, for a page created afresh and for an old one.
    for (const char* old_page : {static_cast<const char*>(nullptr), "<@?s seen old@>An old page\n"}) {
        SCOPED_TRACE(old_page != nullptr ? "over an old page" : "created afresh");
        files_.clear();
        if (old_page != nullptr) files_.add("page.html", old_page);
        files_.add("page.kel", "<@?s seen nothing@>AB<@?i page.html@>\n");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(kel_compose_page(ctx, "page.kel", "page.html"), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[tape] kel_compose_page: page.html is a file included by this page; not overwriting it\n");
        EXPECT_EQ(files_.bytes_of("page.html"), old_page != nullptr ? old_page : "");
        EXPECT_STREQ(kel_var_get(ctx.variables, "seen"), old_page != nullptr ? "old" : "nothing");
    }
}

TEST_F(memory_files_test, pages_over_old_pages_and_over_templates_are_told_apart) {
    // Guards the status that the engine takes through the file system: the
    // identity of a template must match what opening it for writing finds.
    files_.add("page.kel", "New\n");
    files_.add("old.html", "An old page, longer than the new one");
    ASSERT_EQ(kel_compose_page(ctx, "page.kel", "old.html"), 0);
    EXPECT_EQ(files_.bytes_of("old.html"), "New ");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kel_compose_page(ctx, "page.kel", "page.kel"), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[tape] kel_compose_page: page.kel is the source file page.kel itself; not overwriting it\n");
    EXPECT_EQ(files_.bytes_of("page.kel"), "New\n");
    files_.add("other.kel", "Other\n");
    kel_page_run run({"page.kel", "other.kel"});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kel_compose_page(ctx, "page.kel", "other.kel", run), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[tape] kel_compose_page: other.kel is the template other.kel of this run; not overwriting it\n");
    EXPECT_EQ(files_.bytes_of("other.kel"), "Other\n");
    EXPECT_EQ(kel_compose_page(ctx, "missing.kel", "out.html"), -1);
    EXPECT_EQ(files_.bytes_of("out.html"), "") << "a page whose source does not open is left empty";
}

}  // namespace
