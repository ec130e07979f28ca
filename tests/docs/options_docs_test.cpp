// Holds the documents to the options the programs take: every option that a
// program's --help lists must be a term of its manual page's OPTIONS and an
// entry of its list in the README's "Options", and that list names no
// option the program does not take.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "document_text.h"
#include "run_program.h"

namespace {

// An option's name as a list gives it, "--jobs" of "--jobs N", "--jobs=N"
// and "--serve[=PORT]".
std::string option_name(std::string_view text) {
    return std::string(text.substr(0, std::min(text.find_first_of(" =[,`"), text.size())));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The options of a --help: each line of its list that starts with one.
std::vector<std::string> options_in_help(const std::string& help) {
    std::vector<std::string> options;
    for (const std::string& line : lines_of(help))
        if (line.starts_with("  --")) options.push_back(option_name(std::string_view(line).substr(2)));
    return options;
}

// The terms of a manual page's OPTIONS: the lines of that section, outside
// a term's indented text, that begin with an option.
std::vector<std::string> options_in_page(const std::string& page) {
    std::vector<std::string> options;
    for (const std::string& line : lines_of(section_of(page, "# OPTIONS", {"# "}))) {
        const std::string plain = without_markup(line);
        if (!line.starts_with('\t') && plain.starts_with("--") && plain.size() > 2)
            options.push_back(option_name(plain));
    }
    return options;
}

// The entries of a program's list in the README: under "### `PROGRAM`" in
// "## Options", a line "- `--OPTION...`" each.
std::vector<std::string> options_in_readme(const std::string& readme, const std::string& program) {
    const std::string options = section_of(readme, "## Options", {"## "});
    std::vector<std::string> listed;
    for (const std::string& line : lines_of(section_of(options, "### `" + program + "`", {"### ", "## "})))
        if (line.starts_with("- `--")) listed.push_back(option_name(std::string_view(line).substr(3)));
    return listed;
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
}

// The names of wanted that names lacks, one line each.
std::string lacking(const std::vector<std::string>& wanted, const std::vector<std::string>& names) {
    std::string missing;
    for (const std::string& name : wanted)
        if (!holds(names, name)) missing += "  " + name + "\n";
    return missing;
}

struct documented_program {
    const char* name;
    const char* path;
};

void PrintTo(const documented_program& program, std::ostream* os) { *os << program.name; }

std::string help_of(const documented_program& program) {
    const program_result help = run_program(program.path, {"--help"}, std::filesystem::current_path());
    EXPECT_EQ(help.status, 0) << program.name << " --help: " << help.err;
    return help.out;
}

class program_options : public testing::TestWithParam<documented_program> {};

TEST_P(program_options, are_each_in_the_manual_page) {
    const documented_program program = GetParam();
    const std::vector<std::string> options = options_in_help(help_of(program));
    // Every program answers these two: a help read as having no options
    // would find nothing wanting.
    ASSERT_TRUE(holds(options, "--help") && holds(options, "--version")) << help_of(program);
    const std::filesystem::path page = std::filesystem::path(KEL_DOCS_DIR) / "man" /
                                       (std::string(program.name) + ".1.scd");
    EXPECT_EQ(lacking(options, options_in_page(assembled_page(page))), "")
        << page << " lacks, in its OPTIONS, these options of " << program.name << " --help";
}

TEST_P(program_options, are_each_in_the_readme_list_and_it_names_no_other) {
    const documented_program program = GetParam();
    const std::vector<std::string> options = options_in_help(help_of(program));
    ASSERT_TRUE(holds(options, "--help") && holds(options, "--version")) << help_of(program);
    const std::vector<std::string> listed = options_in_readme(read_text(KEL_README), program.name);
    EXPECT_EQ(lacking(options, listed), "")
        << "the README's list under ## Options, ### `" << program.name << "`, lacks these options of its --help";
    EXPECT_EQ(lacking(listed, options), "")
        << "the README's list under ## Options, ### `" << program.name << "`, names options its --help lacks";
}

INSTANTIATE_TEST_SUITE_P(docs, program_options,
                         testing::Values(documented_program{"compose-dir", KEL_COMPOSE_DIR},
                                         documented_program{"compose-page", KEL_COMPOSE_PAGE},
                                         documented_program{"minify-js", KEL_MINIFY_JS},
                                         documented_program{"bundle-js", KEL_BUNDLE_JS}),
                         [](const testing::TestParamInfo<documented_program>& param_info) {
                             std::string name = param_info.param.name;
                             std::ranges::replace(name, '-', '_');
                             return name;
                         });

struct listing_case {
    const char* what;
    std::vector<std::string> found;
    std::vector<std::string> wanted;
};

// The readers themselves, on small documents, so that the tests above
// cannot pass by reading no option anywhere.
TEST(options_docs, read_the_options_of_a_help_a_page_and_the_readme) {
    const std::string help =
        "usage: x\n\nOptions:\n  --where      put it\n               --not-this one\n"
        "  --diagnostics-format=FORMAT\n  --jobs N     n\n  --serve[=[ADDRESS:]PORT]\n";
    const std::string page =
        "# SYNOPSIS\n\n*--synopsis*\n\n# OPTIONS\n\n*--where*\n\t*--in-text* here\n"
        "*--deps* _file_, *--deps=*_file_\n*--serve*[*=*[_address_*:*]_port_]\n\n"
        "# DIAGNOSTICS\n\n*--after*\n";
    const std::string readme =
        "## Options\n\n### `a`\n\n- `--where`: w\n- `--jobs N` (or `--jobs=N`): n\n"
        "  - `--nested`\n### `b`\n\n- `--other`\n\n## Next\n\n### `a`\n\n- `--later`\n";
    const std::vector<listing_case> cases = {
        {"help", options_in_help(help), {"--where", "--diagnostics-format", "--jobs", "--serve"}},
        {"page", options_in_page(page), {"--where", "--deps", "--serve"}},
        {"readme a", options_in_readme(readme, "a"), {"--where", "--jobs"}},
        {"readme b", options_in_readme(readme, "b"), {"--other"}},
        {"readme c", options_in_readme(readme, "c"), {}},
    };
    for (const listing_case& c : cases) EXPECT_EQ(c.found, c.wanted) << c.what;
}

}  // namespace
