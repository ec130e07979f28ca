// Runs every example of the documentation through compose-page, so that the
// documentation cannot drift from what the program does.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"

namespace {

struct doc_example {
    std::string where;  // file and line of the page block
    std::vector<std::pair<std::string, std::string>> files;
    std::string page_template;
    std::string page;
};

constexpr std::string_view visible_space = "\u2423";

std::string with_spaces_shown_as_spaces(std::string text) {
    for (std::size_t at = text.find(visible_space); at != std::string::npos; at = text.find(visible_space, at))
        text.replace(at, visible_space.size(), " ");
    return text;
}

// Reads one fenced block whose opening line was just read; returns its lines.
std::vector<std::string> read_fence(std::istream& in, int& line_number) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        if (line == "```") return lines;
        lines.push_back(line);
    }
    throw std::runtime_error("unclosed code block");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

void collect_examples(const std::filesystem::path& doc, std::vector<doc_example>& examples) {
    std::ifstream in(doc);
    doc_example pending;
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        if (line.starts_with("```kel file=")) {
            pending.files.emplace_back(line.substr(12), joined(read_fence(in, line_number)));
        } else if (line == "```kel") {
            pending.page_template = joined(read_fence(in, line_number));
        } else if (line == "```page") {
            pending.where = doc.filename().string() + ":" + std::to_string(line_number);
            std::string page = joined(read_fence(in, line_number));
            page.pop_back();  // the fence's own line end
            pending.page = with_spaces_shown_as_spaces(page);
            examples.push_back(std::move(pending));
            pending = {};
        }
    }
}

std::vector<doc_example> all_examples() {
    std::vector<doc_example> examples;
    for (const auto& entry : std::filesystem::directory_iterator(KEL_DOCS_DIR))
        if (entry.path().extension() == ".md") collect_examples(entry.path(), examples);
    return examples;
}

// Names the example in test output instead of dumping its bytes.
void PrintTo(const doc_example& example, std::ostream* os) { *os << example.where; }

class docs_example : public testing::TestWithParam<doc_example> {};

TEST_P(docs_example, composes_to_the_page_shown) {
    const doc_example& example = GetParam();
    scratch_dir dir;
    for (const auto& [name, text] : example.files) dir.write(name, text);
    dir.write("example.kel", example.page_template);
    const program_result r = run_program(KEL_COMPOSE_PAGE, {"example.kel", "example.html"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "example.html"), example.page) << example.where;
}

INSTANTIATE_TEST_SUITE_P(docs, docs_example, testing::ValuesIn(all_examples()),
                         [](const testing::TestParamInfo<doc_example>& param_info) {
                             std::string name = param_info.param.where;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(docs, have_examples) { EXPECT_FALSE(all_examples().empty()) << "no example found in " << KEL_DOCS_DIR; }

}  // namespace
