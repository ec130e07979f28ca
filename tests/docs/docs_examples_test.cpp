// Runs every example of the documentation through compose-page, so that the
// documentation cannot drift from what the program does. An example that
// shows standard error (a `stderr` block after its page) is run again with
// --where, which must give the same page and exactly those lines.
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
    std::string where_err;  // standard error under --where, when shown
};

// The folder the documents pretend to compose their examples in; the test's
// own folder is shown as it in what the program writes.
constexpr std::string_view shown_folder = "/home/me/site";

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
        } else if (line == "```stderr") {
            const std::string where = doc.filename().string() + ":" + std::to_string(line_number);
            if (examples.empty() || !examples.back().where_err.empty())
                throw std::runtime_error(where + ": a stderr block follows no page block");
            examples.back().where_err = joined(read_fence(in, line_number));
        }
    }
}

std::vector<doc_example> all_examples() {
    std::vector<doc_example> examples;
    for (const auto& entry : std::filesystem::directory_iterator(KEL_DOCS_DIR))
        if (entry.path().extension() == ".md") collect_examples(entry.path(), examples);
    collect_examples(KEL_README, examples);
    return examples;
}

std::vector<doc_example> examples_with_standard_error() {
    std::vector<doc_example> examples = all_examples();
    std::erase_if(examples, [](const doc_example& example) { return example.where_err.empty(); });
    return examples;
}

std::string with_folder_shown(std::string text, const std::filesystem::path& folder) {
    for (const std::string& name : {folder.string(), std::filesystem::canonical(folder).string()})
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
            text.replace(at, name.size(), shown_folder);
    return text;
}

std::string test_name(const testing::TestParamInfo<doc_example>& param_info) {
    std::string name = param_info.param.where;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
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

INSTANTIATE_TEST_SUITE_P(docs, docs_example, testing::ValuesIn(all_examples()), test_name);

class docs_where_example : public testing::TestWithParam<doc_example> {};

TEST_P(docs_where_example, names_the_places_shown_and_gives_the_same_page) {
    const doc_example& example = GetParam();
    scratch_dir dir;
    for (const auto& [name, text] : example.files) dir.write(name, text);
    dir.write("example.kel", example.page_template);
    const program_result r = run_program(KEL_COMPOSE_PAGE, {"--where", "example.kel", "example.html"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(with_folder_shown(r.err, dir.path()), example.where_err) << example.where;
    EXPECT_EQ(read_file(dir / "example.html"), example.page) << example.where;
}

INSTANTIATE_TEST_SUITE_P(docs, docs_where_example, testing::ValuesIn(examples_with_standard_error()), test_name);

TEST(docs, have_examples) {
    EXPECT_FALSE(all_examples().empty()) << "no example found in " << KEL_DOCS_DIR;
    EXPECT_FALSE(examples_with_standard_error().empty()) << "no example shows standard error";
}

}  // namespace
