// The filter that writes each report of a composition once: what a page's
// captured text keeps, and what is written again at the end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report_once.h"

namespace {

// A page's captured text built from pieces, each a report (marked, with its
// key) or other text.
struct piece {
    std::string text;
    std::string key;  // empty: not a report
    bool ends_line = false;
};

struct captured {
    std::string text;
    std::vector<kel_report_mark> marks;
};

captured capture(const std::vector<piece>& pieces) {
    captured page;
    for (const piece& p : pieces) {
        if (!p.key.empty())
            page.marks.push_back(
                {page.text.size(), page.text.size() + p.text.size(), p.ends_line, p.key + "\n", p.key.size()});
        page.text += p.text;
    }
    return page;
}

// The page's text filtered whole, and filtered in two parts cut at every
// byte where a part may end (between pieces), which must give the same.
std::string filtered_every_way(const std::vector<piece>& pieces, std::size_t page,
                               const std::vector<std::vector<piece>>& before) {
    std::string whole;
    std::vector<std::string> cut;
    for (std::size_t split = 0; split <= pieces.size(); ++split) {
        kel_report_once once;
        for (std::size_t earlier = 0; earlier < before.size(); ++earlier) {
            bool owed = false;
            const captured page_before = capture(before[earlier]);
            once.filtered(page_before.text, page_before.marks, earlier, owed);
        }
        bool owed = false;
        const captured head = capture({pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(split)});
        const captured tail = capture({pieces.begin() + static_cast<std::ptrdiff_t>(split), pieces.end()});
        std::string text = once.filtered(head.text, head.marks, page, owed);
        text += once.filtered(tail.text, tail.marks, page, owed);
        if (split == 0) whole = text;
        EXPECT_EQ(text, whole) << "cut after piece " << split;
    }
    return whole;
}

struct filter_case {
    const char* name;
    std::vector<std::vector<piece>> before;  // the earlier pages
    std::vector<piece> page;
    std::string kept;
};

TEST(report_once, takes_out_what_an_earlier_page_wrote_and_mends_the_page_line) {
    const piece a_first{"\na:1:1: warning: A\nx.kel:1:1: note: included from here\n", "a:1:1: warning: A", true};
    const piece a_later{"\na:1:1: warning: A\ny.kel:2:2: note: included from here\n", "a:1:1: warning: A", true};
    const piece a_again{"a:1:1: warning: A\ny.kel:3:3: note: included from here\n", "a:1:1: warning: A"};
    const piece b_first{"\nb:1:1: warning: B\n", "b:1:1: warning: B", true};
    const piece own{"y.kel:4:4: warning: own\n", "y.kel:4:4: warning: own"};
    const piece own_first{"\ny.kel:4:4: warning: own\n", "y.kel:4:4: warning: own", true};
    const piece outcome{"SUCCESS!\n", ""};
    const std::vector<filter_case> cases = {
        {"the first page keeps all, twice too",
         {},
         {a_first, a_again, outcome},
         a_first.text + a_again.text + "SUCCESS!\n"},
        {"a later page drops it and its line ends at its outcome",
         {{a_first}},
         {a_later, a_again, outcome},
         "SUCCESS!\n"},
        {"a report kept after one dropped ends the line",
         {{a_first}},
         {a_later, own, outcome},
         "\n" + own.text + "SUCCESS!\n"},
        {"a report of its own first is kept, the later one dropped",
         {{a_first}},
         {own_first, a_again, outcome},
         own_first.text + "SUCCESS!\n"},
        {"another place of the same part is another report",
         {{a_first}},
         {a_later, b_first, outcome},
         b_first.text + "SUCCESS!\n"},
    };
    for (const filter_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filtered_every_way(c.page, c.before.size(), c.before), c.kept);
    }
}

TEST(report_once, writes_again_each_report_that_more_pages_met_with_their_number_in_the_order_first_met) {
    kel_report_once once;
    const std::string a = "p:1:1: warning: A\n";
    const std::string b = "p:2:2: warning: B\np:1:1: note: the block opened here\n";
    const auto admit = [&](const std::string& key, std::size_t page) { return once.admit(key, key.find('\n'), page); };
    // Page 0 meets b then a, a twice; page 1 meets a twice; page 2 meets a
    // and b; page 3 meets only c.
    EXPECT_TRUE(admit(b, 0));
    EXPECT_TRUE(admit(a, 0));
    EXPECT_TRUE(admit(a, 0));
    EXPECT_FALSE(admit(a, 1));
    EXPECT_FALSE(admit(a, 1));
    EXPECT_FALSE(admit(a, 2));
    EXPECT_FALSE(admit(b, 2));
    EXPECT_TRUE(admit("p:3:3: warning: C\n", 3));
    EXPECT_EQ(once.repeated(false),
              "p:2:2: warning: B (and in 1 more page)\np:1:1: note: the block opened here\n"
              "p:1:1: warning: A (and in 2 more pages)\n");

    kel_report_once json;
    const std::string object = R"({"file":"p","severity":"warning","message":"A","notes":[]})";
    const std::string key = object + "\n";
    for (std::size_t page = 0; page < 4; ++page) json.admit(key, object.size() - 1, page);
    EXPECT_EQ(json.repeated(true), R"({"file":"p","severity":"warning","message":"A","notes":[],"more_pages":3})"
                                   "\n");
}

}  // namespace
