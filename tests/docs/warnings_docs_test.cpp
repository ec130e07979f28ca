// Holds the guide's "Finding mistakes" to the warnings of --where: each
// warning of the table must be shown there as the programs write it, after
// its "warning: ", on one line (a line of an example's standard error, or
// one quoted in the text), its conversions standing for any value.
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "document_text.h"
#include "messages.h"

namespace {

// The lines of a section of the guide, each without markup.
std::vector<std::string> plain_lines_of(const std::string& section) {
    std::istringstream in(section);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(without_markup(line));
    return lines;
}

bool shown_on_a_line(const std::vector<std::string>& lines, std::string_view warning) {
    const std::string written = "warning: " + std::string(warning);
    for (const std::string& line : lines)
        if (appears_in(line, written)) return true;
    return false;
}

std::string finding_mistakes() {
    return section_of(read_text(std::string(KEL_DOCS_DIR) + "/template-language.md"), "## Finding mistakes", {"## "});
}

TEST(guide_warnings, every_warning_is_shown_under_finding_mistakes) {
    const std::vector<std::string> lines = plain_lines_of(finding_mistakes());
    ASSERT_FALSE(lines.empty()) << "the guide has no section \"## Finding mistakes\"";
    std::string missing;
    for (const kel_warning_text& entry : kel_warnings)
        if (!shown_on_a_line(lines, entry.text)) missing += "  " + std::string(entry.text);
    EXPECT_EQ(missing, "") << "the guide's Finding mistakes shows no line with these warnings";
}

struct shown_case {
    std::string_view section;
    std::string_view warning;
    bool shown;
};

// The matching itself: a warning's parts on one line, in order, after its
// "warning: ", and in no other section.
TEST(guide_warnings, a_warning_is_found_on_one_line_after_its_severity) {
    const std::vector<shown_case> cases = {
        {"## Finding mistakes\n```stderr\nexample.kel:1:32: warning: \"titel\" is not set: the page gets it\n```\n",
         "\"%s\" is not set: the page gets it\n", true},
        {"## Finding mistakes\n`warning: this \"?u\" cuts bytes 1 to 3`.\n", "this \"?u\" cuts bytes %zu to %zu\n",
         true},
        {"## Finding mistakes\nwarning: \"a\" is not\nset: the page gets it\n", "\"%s\" is not set: the page gets it\n",
         false},
        {"## Finding mistakes\n\"titel\" is not set: the page gets it\n", "\"%s\" is not set: the page gets it\n",
         false},
        {"## Finding mistakes\nsee below\n## Every diagnostic\nwarning: \"t\" is not set: it\n",
         "\"%s\" is not set: it\n", false},
    };
    for (const shown_case& c : cases) {
        const std::vector<std::string> lines =
            plain_lines_of(section_of(std::string(c.section), "## Finding mistakes", {"## "}));
        EXPECT_EQ(shown_on_a_line(lines, c.warning), c.shown) << c.section;
    }
}

}  // namespace
