// The line of a page in compose-dir's report: what the options make of its
// beginning and its end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose_options.h"
#include "page_report.h"
#include "page_run.h"

namespace {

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
    const std::string source = "src/tab\there.kel";
    const std::string destination = "out/tab\there.html";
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
        run.failure = c.failure;
        const kel_page_report report(options);
        EXPECT_EQ(report.begun(source, destination), c.begun);
        EXPECT_EQ(report.ended(c.composed, run), c.ended);
    }
}

}  // namespace
