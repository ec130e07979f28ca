// A report that many pages of one composition meet at the same place, in a
// part that they all include, is written by the first of them only, and once
// more at the end with the number of the others: an author reads one mistake
// once, not once a page.
//
// Two reports are the same when they say the same thing at the same place:
// the same severity, file, line, column and words, and the same note of
// where a block cut off by the end of input opened. The include notes are
// left out: they tell which page led to the part, and differ from page to
// page while the mistake stays where it is. A page's own template is its
// own file, so its reports never meet another page's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A report as it was written into a page's captured text, where a page
// composed beside others keeps its reports for its turn.
struct kel_report_mark {
    std::size_t begin = 0;  // in the captured text, from the newline when it has one
    std::size_t end = 0;
    bool ends_line = false;  // it begins with the newline that ends the page's report line
    // What it says wherever it is met, in the form it is written in: its
    // line and the note of its own block, without the include notes.
    std::string key;
    // Where in key a count goes: the end of the text form's line, the
    // JSON form's closing "}".
    std::size_t head = 0;
};

// The reports of one composition: which page met each first, and how many
// more met it. Pages are told by their number, and are filtered in the
// listing's order, so that the same pages give the same output however many
// are composed at once.
class kel_report_once {
public:
    // Whether page writes the report: it is the first to meet it (or meets
    // it again); else page is counted, once, among those that met it too.
    bool admit(std::string_view key, std::size_t head, std::size_t page);

    // What page's captured text is to write: the text with the marked
    // reports that an earlier page wrote taken out, as if the page had
    // written nothing for them. line_owed carries, from one part of a page's
    // text to the next, a newline taken out with a report that ended the
    // page's report line, and owed to the next report kept.
    std::string filtered(std::string_view text, std::span<const kel_report_mark> marks, std::size_t page,
                         bool& line_owed);

    // Each report that more than one page met, again, once, with their
    // number, in the order they were first met: in the report's own words
    // in the text form, as a member of the JSON form's object.
    std::string repeated(bool json) const;

private:
    struct met {
        std::size_t head;
        std::size_t first_page;
        std::size_t last_page;
        std::uint64_t more_pages = 0;
    };
    std::unordered_map<std::string, met> met_;
    std::vector<const std::pair<const std::string, met>*> order_;
};
