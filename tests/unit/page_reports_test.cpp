// The preview's reading of the watch's lines: each page's reports between
// its report line and its outcome, whether it failed, and nothing kept for a
// page whose last composition was clean.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page_reports.h"

namespace {

// Feeds lines to a kel_report_reader and asks what it holds for a page. A report line opens a
// page, the lines after it collect as that page's reports, and an outcome closes it, so the order
// of the lines matters. The reader is given the output directory "out/" and is asked by a path
// below it with a leading slash: out/docs/index.html is "/docs/index.html". The last test covers
// how such reports are put into HTML.
struct reading_case {
    const char* name;
    std::vector<std::string> lines;
    std::string page;
    // Empty when nothing is kept for the page. In a failed page's report the "FAILURE!!!" line is
    // itself among the lines, while "SUCCESS!" is not.
    std::optional<kel_page_report> expected;
};

TEST(page_reports, keep_each_pages_last_reports_from_the_watchs_lines) {
    // Ends in a space with nothing after it, which is how a page's line looks when its outcome
    // comes on a later line. Fed alone, it must not add an empty report.
    const std::string a = "[compose-all-in-dir] src/a.kel -> out/a.html ";
    const reading_case cases[] = {
        {"clean", {a + "SUCCESS!"}, "/a.html", std::nullopt},
        {"located reports on lines of their own",
         {a, "src/a.kel:1:2: warning: cut", "  included from src/b.kel:3:4", "SUCCESS!"},
         "/a.html",
         kel_page_report{{"src/a.kel:1:2: warning: cut", "  included from src/b.kel:3:4"}, false}},
        {"a report on the report line",
         {a + "[tape] could not read src/a.kel: Is a directory", "FAILURE!!!"},
         "/a.html",
         kel_page_report{{"[tape] could not read src/a.kel: Is a directory", "FAILURE!!!"}, true}},
        {"failed on the report line", {a + "FAILURE!!!"}, "/a.html", kel_page_report{{"FAILURE!!!"}, true}},
        {"mended", {a, "src/a.kel:1:2: oops", "SUCCESS!", a + "SUCCESS!"}, "/a.html", std::nullopt},
        {"broken after clean",
         {a + "SUCCESS!", a, "src/a.kel:1:2: oops", "SUCCESS!"},
         "/a.html",
         kel_page_report{{"src/a.kel:1:2: oops"}, false}},
        {"another page's reports are its own",
         {a, "src/a.kel:1:2: oops", "SUCCESS!", "[compose-all-in-dir] src/b.kel -> out/b.html SUCCESS!"},
         "/b.html",
         std::nullopt},
        {"a page in a folder",
         {"[compose-all-in-dir] src/i.kel -> out/docs/index.html ", "x:1:1: y", "SUCCESS!"},
         "/docs/index.html",
         kel_page_report{{"x:1:1: y"}, false}},
        {"a line between compositions is no page's",
         {a + "SUCCESS!", "[compose-all-in-dir] 1 page composed in 0.1 ms, 0 failed", "stray"},
         "/a.html",
         std::nullopt},
        {"another destination",
         {"[compose-all-in-dir] src/a.kel -> elsewhere/a.html ", "x:1:1: y", "SUCCESS!"},
         "/a.html",
         std::nullopt},
    };
    for (const reading_case& c : cases) {
        // A new reader for each row, since reports persist from one line to the next.
        kel_report_reader reader("out/");
        for (const std::string& line : c.lines) reader.read_line(line);
        const std::optional<kel_page_report> got = reader.report(c.page);
        // Stops the test on a mismatch, because the code below dereferences both optionals once
        // got is known to hold a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->lines, c.expected->lines) << c.name;
        EXPECT_EQ(got->failed, c.expected->failed) << c.name;
    }
}

// A page composed clean whose line the watch left out loses its reports,
// and the page whose lines are being read keeps its own.
TEST(page_reports, forget_a_page_whose_clean_line_was_left_out) {
    const std::string a = "[compose-all-in-dir] src/a.kel -> out/a.html ";
    const std::string b = "[compose-all-in-dir] src/b.kel -> out/b.html ";
    kel_report_reader reader("out/");
    // The literals are wrapped in std::string because a braced list in a range-for needs one
    // element type. The list closes a.html with a report and leaves b.html open, with no outcome
    // yet.
    for (const std::string& line :
         {a, std::string("src/a.kel:1:2: oops"), std::string("SUCCESS!"), b, std::string("src/b.kel:3:4: warning: w")})
        reader.read_line(line);
    ASSERT_TRUE(reader.report("/a.html"));
    // Lines left out arrive with their newline, unlike those given to read_line. This one must
    // clear a.html without ending the reading of b.html.
    reader.read_left_out(a + "SUCCESS!\n");
    // A destination outside "out/" and, after it, a summary line belong to no page here, and
    // neither may disturb b.html.
    reader.read_left_out("[compose-all-in-dir] src/c.kel -> elsewhere/c.html SUCCESS!\n");
    reader.read_left_out("[compose-all-in-dir] 2 pages composed in 1.0 ms, 0 failed\n");
    EXPECT_FALSE(reader.report("/a.html"));
    // Closes b.html, whose report line came before the lines left out. Had one of those replaced
    // the open page, the warning would be missing from the report below.
    reader.read_line("SUCCESS!");
    const std::optional<kel_page_report> still = reader.report("/b.html");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->lines, std::vector<std::string>{"src/b.kel:3:4: warning: w"});
}

TEST(page_reports, show_every_line_escaped_in_the_page_and_in_the_error_page) {
    // The first line holds each character to be escaped: quote, angle brackets, ampersand and
    // apostrophe.
    const kel_page_report report{{"src/a.kel:1:2: \"<b>\" & 'x'", "second"}, false};
    const std::string page = kel_with_report_overlay("<html><BODY>text</BODY></html>", report);
    // The search is case-sensitive and the page's own tag is "<BODY>", so the page given cannot
    // cause a match.
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    const std::size_t escaped = page.find("src/a.kel:1:2: &quot;&lt;b&gt;&quot; &amp; &#39;x&#39;");
    ASSERT_NE(escaped, std::string::npos) << page;
    EXPECT_LT(page.find("text"), escaped);
    // The reports go in before the closing tag, which is found although it is in capitals. If
    // "second" were missing, find would return npos, the largest value, and the comparison would
    // fail.
    EXPECT_LT(page.find("second"), page.find("</BODY>"));
    // A page with no closing body tag must still show its reports.
    EXPECT_NE(kel_with_report_overlay("no body", report).find("second"), std::string::npos);

    // The requested path is escaped as well as the report's lines, since it too is written into
    // the HTML.
    const std::string failed = kel_failed_page("/<a>.html", {{"FAILURE!!!"}, true});
    EXPECT_NE(failed.find("Error"), std::string::npos);
    EXPECT_NE(failed.find("/&lt;a&gt;.html"), std::string::npos) << failed;
    EXPECT_NE(failed.find("FAILURE!!!"), std::string::npos);
}

}  // namespace
