// Holds the documents to the programs' own words: every notice, diagnostic,
// warning and reason of a failed page of engine/reporter/messages.h, every
// text of the front ends (util/front_end_texts.h), and every command letter
// of the dispatcher, must appear in the composers' manual pages and in the
// guide. A text appears when its literal parts (the text split at its printf
// conversions) each appear, in order, in one document once its markup is
// gone and its white space runs are single spaces.
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "command_letters.h"
#include "document_text.h"
#include "front_end_texts.h"
#include "message_formats.h"
#include "messages.h"

namespace {

struct document_set {
    std::string name;
    std::vector<std::string> texts;  // each without markup
};

document_set manual_pages() {
    const std::filesystem::path man = std::filesystem::path(KEL_DOCS_DIR) / "man";
    return {"the manual pages compose-page.1.scd and compose-dir.1.scd",
            {without_markup(assembled_page(man / "compose-page.1.scd")),
             without_markup(assembled_page(man / "compose-dir.1.scd"))}};
}

document_set guide() {
    return {"the guide template-language.md",
            {without_markup(read_text(std::filesystem::path(KEL_DOCS_DIR) / "template-language.md"))}};
}

bool appears_in_one(const document_set& documents, std::string_view text) {
    for (const std::string& document : documents.texts)
        if (appears_in(document, text)) return true;
    return false;
}

std::string shown(std::string_view text) {
    std::string line;
    for (const char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    return line;
}

// Every text and letter that the documents do not hold, one line each.
std::string missing_from(const document_set& documents) {
    std::string missing;
    const auto check = [&](std::string_view what, std::string_view text) {
        if (!appears_in_one(documents, text)) missing += "  " + std::string(what) + ": " + shown(text) + "\n";
    };
    for (const kel_message_texts& entry : kel_messages) {
        if (entry.notice != nullptr) check("notice", entry.notice);
        if (entry.diagnostic != nullptr) check("diagnostic", entry.diagnostic);
    }
    for (const kel_warning_text& entry : kel_warnings) check("warning", entry.text);
    for (const kel_page_failure_text& entry : kel_page_failures) check("page failure", entry.text);
    for (const kel_front_end_text_entry& entry : kel_front_end_texts) check("front end", entry.text);
    for (const char letter : kel_command_letters) check("command", std::string("?") + letter);
    return missing;
}

struct documents_source {
    const char* label;
    document_set (*load)();
};

// Names the documents in test output instead of a pointer's bytes.
void PrintTo(const documents_source& source, std::ostream* os) { *os << source.label; }

class documents_name : public testing::TestWithParam<documents_source> {};

TEST_P(documents_name, every_message_and_command_letter) {
    const document_set documents = GetParam().load();
    const std::string missing = missing_from(documents);
    EXPECT_TRUE(missing.empty()) << documents.name << " lack:\n" << missing;
}

INSTANTIATE_TEST_SUITE_P(docs, documents_name,
                         testing::Values(documents_source{"manual_pages", &manual_pages},
                                         documents_source{"guide", &guide}),
                         [](const testing::TestParamInfo<documents_source>& param_info) {
                             return param_info.param.label;
                         });

struct appearance_case {
    std::string_view document;
    std::string_view text;
    bool appears;
};

// The matching itself, so that the test above cannot pass by finding nothing
// wanting.
TEST(messages_docs, find_a_text_by_its_literal_parts_in_order) {
    const std::vector<appearance_case> cases = {
        {"*[tape] unknown command* _c_ *(dec:* _n_*)*", "[tape] unknown command %c (dec: %d)\n", true},
        {"*Kelmora unknown\n\tcommand* _c_", "\nKelmora unknown command %c\n", true},
        {"`kel_mv: variable NAME not found!`", "[kelvar] kel_mv: variable %s not found!\n", false},
        {"[kelvar] `kel_mv: variable NAME not found!`", "[kelvar] kel_mv: variable %s not found!\n", true},
        {"(dec: n) unknown command c", "unknown command %c (dec: %d)\n", false},
        {"string length of n", "string lenght of %ld\n", false},
        {"ran 1000000 passes and goes on", "ran %llu passes and goes on\n", true},
        {"ran 1000000 passes and is stopped", "ran %llu passes and goes on\n", false},
        {"100% sure", "100%% sure\n", true},
    };
    for (const appearance_case& c : cases)
        EXPECT_EQ(appears_in(without_markup(c.document), c.text), c.appears) << c.document << " / " << shown(c.text);
}

}  // namespace
