// compose-dir over a site held in memory, end to end: the listing, the
// includes, the pages and a rebuild over them all reached through the file
// system, with nothing on a disk, and what the run opened and looked at as
// the memory file system records it.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "compose_dir.h"
#include "compose_options.h"
#include "context.h"
#include "memory_file_system.h"

namespace {

// Builds pages from templates held in memory and checks three things after each run: the bytes of
// the pages, the lines on standard error, and the traffic recorded for each path. The constructor
// fills one file system and hands it to the context, and the tests call compose or kel_compose_dir
// on that pair. Files, traffic counts and variables all live in the fixture, so a second run
// inside one test sees what the first one left, while each test starts with a fresh set.
class memory_site_test : public ::testing::Test {
protected:
    memory_site_test() {
        ctx.disk.use(files_);
        files_.add("site/index.kel", "<@?s kel_include_path parts/@><@?i head@>Index of <@?g title@>\n");
        files_.add("site/about.kelmora", "<@?s kel_include_path parts/@><@?i head@>About\n");
        files_.add("site/notes.txt", "not a template\n");
        files_.add("site/drafts/old.kel", "in a directory below: not listed\n");
        // The title is set here and nowhere else, so a page that prints Home has run this part or
        // shares a table with a page that did.
        files_.add("parts/head.kel", "<@?s title Home@>[head]\n");
    }

    // Composes site/ into out/; its standard error in errors.
    int compose(kel_page_tables tables, std::size_t& failed, std::string& errors) {
        ::testing::internal::CaptureStderr();
        kel_compose_options options;
        options.source = "site/";
        options.destination = "out/";
        options.tables = tables;
        // The status tells whether the directory could be composed; pages that fail are counted in
        // failed and still leave it 0.
        const int status = kel_compose_dir(ctx, options, failed);
        errors = ::testing::internal::GetCapturedStderr();
        return status;
    }

    // Declared before ctx, so it is constructed first and destroyed last, and the context does not
    // outlive the file system it was given.
    memory_file_system files_;
    kel_context ctx;
};

TEST_F(memory_site_test, a_site_is_listed_and_composed_in_memory_page_by_page_in_the_listings_order) {
    // The second pass writes over the pages of the first. Both kinds of table give the same bytes
    // because each page includes the part that sets its title.
    for (const kel_page_tables tables : {kel_page_tables::shared, kel_page_tables::isolated}) {
        SCOPED_TRACE(tables == kel_page_tables::shared ? "shared table" : "isolated tables");
        // A value no run here could count to, so the 0 expected below must have been written by
        // the call.
        std::size_t failed = 99;
        std::string errors;
        ASSERT_EQ(compose(tables, failed, errors), 0);
        EXPECT_EQ(failed, 0u);
        // about comes before index although index was added first: the order is by name, not by
        // insertion.
        EXPECT_EQ(errors,
                  "[compose-all-in-dir] site/about.kelmora -> out/about.html SUCCESS!\n"
                  "[compose-all-in-dir] site/index.kel -> out/index.html SUCCESS!\n");
        EXPECT_EQ(files_.bytes_of("out/about.html"), "[head] About ");
        EXPECT_EQ(files_.bytes_of("out/index.html"), "[head] Index of Home ");
        // out/old.html would appear if the file in drafts were flattened into the destination,
        // out/drafts/old.html if its directory were kept.
        for (const char* not_a_page : {"out/notes.html", "out/notes.txt", "out/drafts/old.html", "out/old.html"})
            EXPECT_EQ(files_.traffic_of(not_a_page).opens, 0u) << not_a_page;
        EXPECT_EQ(files_.traffic_of("site/drafts/old.kel").opens, 0u);
    }
}

TEST_F(memory_site_test, each_template_is_opened_once_a_run_and_its_part_once_a_page) {
    std::size_t failed = 0;
    std::string errors;
    ASSERT_EQ(compose(kel_page_tables::shared, failed, errors), 0);
    for (const char* template_file : {"site/index.kel", "site/about.kelmora"})
        EXPECT_EQ(files_.traffic_of(template_file).opens, 1u) << template_file;
    // Two pages include the part once each, and the second include opens it again.
    EXPECT_EQ(files_.traffic_of("parts/head.kel").opens, 2u);
    for (const char* page : {"out/index.html", "out/about.html"}) {
        EXPECT_EQ(files_.traffic_of(page).opens, 1u) << page;
        EXPECT_GE(files_.traffic_of(page).writes, 1u) << page;
    }
    EXPECT_EQ(files_.traffic_of("site/notes.txt").opens + files_.traffic_of("site/notes.txt").stats, 0u)
        << "an entry that is not a template is never looked at";
}

TEST_F(memory_site_test, a_rebuild_over_the_pages_rewrites_each_page_and_cuts_one_that_got_shorter) {
    std::size_t failed = 0;
    std::string errors;
    ASSERT_EQ(compose(kel_page_tables::shared, failed, errors), 0);
    const std::string about = files_.bytes_of("out/about.html");
    // Replaces the template, so its page shrinks from the 21 bytes of "[head] Index of Home " to
    // the 6 of "Short ".
    files_.add("site/index.kel", "Short\n");
    // Includes nothing itself. Its name sorts just after about, whose include has set the title in
    // the shared table by then.
    files_.add("site/contact.kel", "<@?g title@>\n");
    ASSERT_EQ(compose(kel_page_tables::shared, failed, errors), 0);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(errors,
              "[compose-all-in-dir] site/about.kelmora -> out/about.html SUCCESS!\n"
              "[compose-all-in-dir] site/contact.kel -> out/contact.html SUCCESS!\n"
              "[compose-all-in-dir] site/index.kel -> out/index.html SUCCESS!\n");
    EXPECT_EQ(files_.bytes_of("out/about.html"), about);
    EXPECT_EQ(files_.bytes_of("out/index.html"), "Short ");
    EXPECT_EQ(files_.bytes_of("out/contact.html"), "Home ") << "the table carries over from the page before";
    EXPECT_FALSE(files_.traffic_of("out/index.html").cuts.empty()) << "the old page was longer";
}

TEST_F(memory_site_test, a_page_that_fails_is_reported_and_the_others_are_composed) {
    // A page that includes itself is never written over.
    files_.add("site/broken.kel", "Before <@?s kel_include_path out/@><@?i broken.html@> after\n");
    std::size_t failed = 0;
    std::string errors;
    ASSERT_EQ(compose(kel_page_tables::shared, failed, errors), 0);
    EXPECT_EQ(failed, 1u);
    // The failed page's line, its diagnostics, and how it ended, before the next page's line.
    const std::size_t broken = errors.find("[compose-all-in-dir] site/broken.kel -> out/broken.html ");
    const std::size_t next = errors.find("[compose-all-in-dir] site/index.kel -> out/index.html SUCCESS!\n");
    ASSERT_NE(broken, std::string::npos) << errors;
    ASSERT_NE(next, std::string::npos) << errors;
    // The two checks above must stop the test first, since substr throws when its start is npos.
    const std::string broken_report = errors.substr(broken, next - broken);
    EXPECT_NE(broken_report.find("out/broken.html is a file included by this page; not overwriting it\n"),
              std::string::npos)
        << broken_report;
    EXPECT_TRUE(broken_report.ends_with("\nFAILURE!!!\n")) << broken_report;
    EXPECT_EQ(files_.bytes_of("out/index.html"), "[head] Index of Home ");
    EXPECT_EQ(files_.bytes_of("out/broken.html"), "") << "created afresh, and left empty";
    EXPECT_GE(files_.traffic_of("out/broken.html").opens, 2u) << "opened as the page and by the include";
}

TEST_F(memory_site_test, a_directory_that_is_not_there_or_is_a_file_is_not_listed) {
    // The second source names a template that exists, with a slash after it.
    for (const char* source : {"nowhere/", "site/index.kel/"}) {
        SCOPED_TRACE(source);
        std::size_t failed = 99;
        ::testing::internal::CaptureStderr();
        kel_compose_options options;
        options.source = source;
        options.destination = "out/";
        EXPECT_EQ(kel_compose_dir(ctx, options, failed), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // The count is reset from 99 even when nothing could be listed.
        EXPECT_EQ(failed, 0u);
    }
}

}  // namespace
