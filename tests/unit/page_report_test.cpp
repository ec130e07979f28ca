// The line of a page in compose-dir's report: what the options make of its
// beginning and its end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose_options.h"
#include "page_report.h"
#include "page_run.h"

namespace {

// Table-driven checks of kel_page_report, which is built from options and gives the text of a
// page's line in two halves: begun names the paths, ended gives the outcome from the composed flag
// and the run's failure text. The first test sets options and run from each row and compares both
// halves with literal strings. The later ones cover the listener that options.page_lines points to
// and the static only_line, which judges captured text against a beginning.
struct report_case {
    const char* name;
    bool where;
    bool strict;
    bool composed;
    std::string failure;  // why the page failed, as the run has it
    std::string begun;
    std::string ended;
};

TEST(page_report, shows_paths_and_outcome_as_the_options_ask) {
    // The tab here is a real tab character followed by "here". Without where or strict it is
    // expected to come through raw, and with either of them as a backslash and a t.
    const std::string source = "src/tab\there.kel";
    const std::string destination = "out/tab\there.html";
    // Both beginnings end in a space, because the outcome follows on the same line.
    const std::string plain = "[compose-all-in-dir] src/tab\there.kel -> out/tab\there.html ";
    const std::string located = "[compose-all-in-dir] src/tab\\there.kel -> out/tab\\there.html ";
    const std::vector<report_case> cases = {
        {"plain success", false, false, true, "", plain, "SUCCESS!\n"},
        {"plain failure keeps its reason to itself", false, false, false, "cannot\nopen", plain, "FAILURE!!!\n"},
        {"located success", true, false, true, "stale reason", located, "SUCCESS!\n"},
        {"located failure says why", true, false, false, "cannot\nopen", located, "FAILURE!!! (cannot\\nopen)\n"},
        {"located failure without a reason", true, false, false, "", located, "FAILURE!!!\n"},
        {"strict locates", false, true, false, "gone", located, "FAILURE!!! (gone)\n"},
    };
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.name);
        kel_compose_options options;
        options.where = c.where;
        options.strict = c.strict;
        kel_page_run run;
        // The reason is set even for a page that composed. The "stale reason" row so checks that
        // the composed flag alone decides, and that a success shows no reason.
        run.failure = c.failure;
        const kel_page_report report(options);
        EXPECT_EQ(report.begun(source, destination), c.begun);
        EXPECT_EQ(report.ended(c.composed, run), c.ended);
    }
}

// The lines a watch's composition gives to its listener instead of standard error.
class lines_told final : public kel_page_lines {
public:
    // Copies the line, so told stays valid after the caller's string is gone.
    void left_out(const std::string& line) override { told.push_back(line); }
    std::vector<std::string> told;
};

// Clean pages are left out when a listener is set, its leaving_out is true and every_page is
// false. Each row that expects false breaks one of these conditions, except the first, which has
// neither listener nor flag.
TEST(page_report, leaves_out_clean_pages_only_once_the_watch_says_so_and_without_every_page) {
    struct leaving_case {
        const char* name;
        bool listening;
        bool leaving_out;
        bool every_page;
        bool leaves_out;
    };
    const leaving_case cases[] = {
        {"a run, which has no watch", false, false, false, false},
        {"the watch's first composition", true, false, false, false},
        {"a composition after it", true, true, false, true},
        {"a composition after it, every page asked for", true, true, true, false},
    };
    for (const leaving_case& c : cases) {
        SCOPED_TRACE(c.name);
        lines_told lines;
        lines.leaving_out = c.leaving_out;
        kel_compose_options options;
        options.every_page = c.every_page;
        // Only a pointer is stored, so lines is declared before the options and the report and
        // outlives both.
        if (c.listening) options.page_lines = &lines;
        const kel_page_report report(options);
        EXPECT_EQ(report.leaves_out_clean_pages(), c.leaves_out);
    }
    lines_told lines;
    kel_compose_options options;
    options.page_lines = &lines;
    const kel_page_report report(options);
    const std::string begun = report.begun("src/a.kel", "out/a.html");
    // left_out takes just the beginning and adds the successful outcome itself, so the listener
    // gets one complete line in one call. It does so here although leaving_out was not set.
    report.left_out(begun);
    EXPECT_EQ(lines.told, std::vector<std::string>{begun + "SUCCESS!\n"});
}

// The text must equal the beginning plus "SUCCESS!\n" exactly. A failure, a warning in between,
// another page's beginning or a missing outcome each make it false.
TEST(page_report, tells_a_page_that_wrote_its_line_alone) {
    const std::string begun = "[compose-all-in-dir] src/a.kel -> out/a.html ";
    EXPECT_TRUE(kel_page_report::only_line(begun + "SUCCESS!\n", begun));
    EXPECT_FALSE(kel_page_report::only_line(begun + "FAILURE!!!\n", begun));
    EXPECT_FALSE(kel_page_report::only_line(begun + "\nsrc/a.kel:1:2: warning: w\nSUCCESS!\n", begun));
    EXPECT_FALSE(kel_page_report::only_line(begun + "SUCCESS!\n", "[compose-all-in-dir] src/b.kel -> out/b.html "));
    EXPECT_FALSE(kel_page_report::only_line(begun, begun));
}

}  // namespace
