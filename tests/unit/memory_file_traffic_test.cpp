// What the engine reads, writes and cuts while it composes pages, as the
// memory file system records it: a page goes out in as few writes as its
// buffer allows, in one below a megabyte, an old page is cut to its first
// byte just before the first write and no further, or emptied at once when
// its source is missing, and a template is read once per use, or not again
// once it is kept; and every name the engine opens or takes the status of,
// there or not, is recorded.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose_page.h"
#include "compose_text.h"
#include "context.h"
#include "kelvar.h"
#include "memory_file_system.h"
#include "page_run.h"
#include "tape.h"
#include "template_cache.h"
#include "written_files.h"

namespace {

class traffic_test : public ::testing::Test {
protected:
    traffic_test() { ctx.disk.use(files_); }

    memory_file_system files_;
    kel_context ctx;

private:
    // With standard error fixed, a template read short is known to have
    // ended, as in a run of the composer, so one read takes all of it.
    const kel_fixed_standard_error standard_error_{ctx.disk.written(), files_};
};

struct page_case {
    const char* name;
    const char* old_page;     // null: no file there before
    const char* source;       // null: the source is missing
    std::uint64_t writes;     // write calls for the page
    std::vector<off_t> cuts;  // the lengths the page was cut to
};

void PrintTo(const page_case& c, std::ostream* os) { *os << c.name; }

// Longer than half the output buffer, which a page that is not held writes
// past its buffer; a page holds it, as it holds any page below a megabyte.
const std::string long_text(100'000, 'x');
// Past the bytes a page holds, in one run and in many short ones between
// blocks: pages of about 1.5 megabytes.
const std::string longer_text(1'500'000, 'x');
std::string short_runs(std::size_t page_bytes) {
    std::string text;
    for (std::size_t composed = 0; composed < page_bytes; composed += 8) text += "<@?s v 1@>a line<@?g v@>\n";
    return text;
}
const std::string many_short_runs = short_runs(1'500'000);

const page_case page_cases[] = {
    {"a_new_page_is_written_at_once", nullptr, "Hello <@?s a 1@><@?g a@>\n", 1, {}},
    {"a_longer_old_page_is_cut_to_its_first_byte", "An old page, longer than the new one", "New\n", 1, {1}},
    {"an_old_page_of_one_byte_is_left_to_the_first_byte_written", "X", "New\n", 1, {}},
    {"an_old_page_replaced_by_one_byte_needs_no_second_cut", "An old page", "", 1, {1}},
    {"an_old_page_whose_source_is_missing_is_emptied", "An old page", nullptr, 0, {0}},
    {"a_page_below_a_megabyte_goes_out_in_one_write", "An old page", long_text.c_str(), 1, {1}},
    // Past the held megabyte, the run goes out with what was held before it
    // in one write, the page's last byte at the flush.
    {"a_long_run_goes_out_past_the_held_bytes", "An old page", longer_text.c_str(), 2, {1}},
    // The held megabyte goes out whole, then the rest at the flush.
    {"short_runs_go_out_a_megabyte_at_a_time", "An old page", many_short_runs.c_str(), 2, {1}},
    {"a_new_page_past_the_held_bytes_is_not_cut", nullptr, many_short_runs.c_str(), 2, {}},
};

class page_traffic : public traffic_test, public ::testing::WithParamInterface<page_case> {};

TEST_P(page_traffic, writes_the_page_once_and_cuts_what_is_left_of_the_old_one) {
    const page_case& c = GetParam();
    if (c.old_page != nullptr) files_.add("page.html", c.old_page);
    if (c.source != nullptr) files_.add("page.kel", c.source);
    const std::string expected = c.source != nullptr ? compose_text(c.source) : "";

    EXPECT_EQ(kel_compose_page(ctx, "page.kel", "page.html"), c.source != nullptr ? 0 : -1);
    EXPECT_EQ(files_.bytes_of("page.html"), expected);
    const memory_file_traffic traffic = files_.traffic_of("page.html");
    EXPECT_EQ(traffic.bytes_written, expected.size()) << "every byte of the page is written once";
    EXPECT_EQ(traffic.writes, c.writes);
    EXPECT_EQ(traffic.cuts, c.cuts);
    EXPECT_EQ(traffic.bytes_read, 0U) << "a page that does not include itself is never read";
}

std::string page_case_name(const ::testing::TestParamInfo<page_case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(traffic_test, page_traffic, ::testing::ValuesIn(page_cases), page_case_name);

TEST_F(traffic_test, a_source_held_in_a_file_is_read_once_through_its_descriptor) {
    const std::string source = "A template read from a file <@?s a 1@><@?g a@>\n";
    files_.add_as_file("page.kel", source);
    ASSERT_EQ(kel_compose_page(ctx, "page.kel", "page.html"), 0);
    const memory_file_traffic traffic = files_.traffic_of("page.kel");
    EXPECT_EQ(traffic.bytes_read, source.size());
    EXPECT_EQ(traffic.reads, 1U) << "a short read of a file nobody writes is its end";
    EXPECT_EQ(traffic.bytes_written, 0U);
    EXPECT_EQ(traffic.cuts, std::vector<off_t>{});
}

// Ten seconds ahead of the real clock: the files just added look as old as
// a real site's, whose templates the cache keeps.
timespec late_clock() {
    timespec now = kel_template_real_clock();
    now.tv_sec += 10;
    return now;
}

TEST_F(traffic_test, an_include_is_read_at_every_use_unless_the_cache_keeps_it) {
    struct clock_case {
        const char* what;
        kel_template_clock clock;
        std::uint64_t reads;  // of the included file, included twice
    };
    const clock_case cases[] = {
        {"files as old as a real site's are kept after one read", late_clock, 1},
        {"files just written are read at every include", kel_template_real_clock, 2},
    };
    const std::string part = "The part\n";
    for (const clock_case& c : cases) {
        SCOPED_TRACE(c.what);
        files_.clear();
        files_.add_as_file("part.kel", part);
        files_.add("page.kel", "[<@?i part.kel@>][<@?i part.kel@>]\n");
        ctx.cache.restart(c.clock);
        ASSERT_EQ(kel_compose_page(ctx, "page.kel", "page.html"), 0);
        const memory_file_traffic traffic = files_.traffic_of("part.kel");
        EXPECT_EQ(traffic.reads, c.reads);
        EXPECT_EQ(traffic.bytes_read, c.reads * part.size());
        EXPECT_EQ(files_.traffic_of("page.html").bytes_written, files_.bytes_of("page.html").size());
    }
}

TEST_F(traffic_test, opens_and_statuses_are_recorded_by_path_for_names_that_lead_nowhere_too) {
    // The include search looks for a name as it is written, then with
    // ".kel": each name looked at is recorded, found or not.
    struct look_case {
        const char* old_page;  // null: the page is created afresh
        std::uint64_t page_stats;
    };
    // A page created afresh cannot be a file of the run, and needs no status.
    const look_case cases[] = {{nullptr, 0}, {"An old page\n", 1}};
    for (const look_case& c : cases) {
        SCOPED_TRACE(c.old_page != nullptr ? "over an old page" : "created afresh");
        files_.clear();
        ctx.cache.restart(kel_template_real_clock);  // it knows the names missing from the last pass
        if (c.old_page != nullptr) files_.add("page.html", c.old_page);
        files_.add("page.kel", "<@?i part@><@?i missing@>\n");
        files_.add("part.kel", "Part\n");
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(kel_compose_page(ctx, "page.kel", "page.html"), 0);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(files_.traffic_of("page.kel").opens, 1U);
        EXPECT_EQ(files_.traffic_of("part.kel").opens, 1U);
        for (const char* nowhere : {"part", "missing", "missing.kel"}) {
            const memory_file_traffic traffic = files_.traffic_of(nowhere);
            EXPECT_GE(traffic.opens + traffic.stats, 1U) << nowhere << " was looked for";
            EXPECT_EQ(traffic.reads + traffic.writes, 0U) << nowhere;
        }
        EXPECT_EQ(files_.traffic_of("page.html").stats, c.page_stats);
        EXPECT_EQ(files_.traffic_of("elsewhere.kel").opens + files_.traffic_of("elsewhere.kel").stats, 0U);
    }
}

}  // namespace
