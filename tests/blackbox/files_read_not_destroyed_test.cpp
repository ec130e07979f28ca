// Files that a run reads and must not destroy: a page is never written over
// its own template, a part that it includes, by whatever path or link it
// leads there, or a part that an earlier page of the same run included. Such
// a page fails with its reason, and the file keeps its bytes. A page past
// the megabyte it holds back is refused a later include of its own file.
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// A link made before the run: at leads to the file to.
struct link {
    const char* at;
    const char* to;
    bool symbolic;
};

struct read_case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;
    const char* read;  // the file that the run reads
    int status;
    std::string err;
    std::optional<link> linked = std::nullopt;
    // What the file read holds after the run, when it is the page itself,
    // written; else it keeps the bytes it had.
    std::optional<std::string> read_after = std::nullopt;
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

const std::string part = "<head>ORIGINAL</head>\n";
const std::string includes_head = "<@?s kel_include_path parts/@><@?i head@>page\n";

// The page that includes its own file once it has begun to be written: the
// text before the include is longer than the megabyte a page holds back.
const std::string long_front = [] {
    std::string text;
    while (text.size() < (1 << 20) + 200'000) text += "<p>a line of a long page, long enough to fill it</p>\n";
    return text;
}();
const std::string refused_include = "File \"out/big.html\" not included: out/big.html is the page being written.\n";

// The two pages of a directory run, named EARLIER and LATER in a case,
// which the listing gives in that order (see listed_in_order).
const std::vector<read_case> cases = {
    {"the_pages_own_template",
     KEL_COMPOSE_PAGE,
     {"a.kel", "a.kel"},
     {{"a.kel", includes_head}, {"parts/head.kel", part}},
     "a.kel",
     255,
     "[tape] kel_compose_page: a.kel is the source file a.kel itself; not overwriting it\n"},
    {"a_part_it_includes_along_the_search_path",
     KEL_COMPOSE_PAGE,
     {"a.kel", "parts/head.kel"},
     {{"a.kel", includes_head}, {"parts/head.kel", part}},
     "parts/head.kel",
     255,
     "[tape] kel_compose_page: parts/head.kel is a file included by this page; not overwriting it\n"},
    {"a_part_it_includes_under_strict",
     KEL_COMPOSE_PAGE,
     {"--strict", "a.kel", "parts/head.kel"},
     {{"a.kel", includes_head}, {"parts/head.kel", part}},
     "parts/head.kel",
     255,
     "a.kel: error: [tape] kel_compose_page: parts/head.kel is a file included by this page; not overwriting it\n"},
    {"a_part_it_includes_created_in_the_run_as_an_empty_page",
     KEL_COMPOSE_PAGE,
     {"a.kel", "out/new.html"},
     {{"a.kel", "before<@?i out/new.html@>after\n"}},
     "out/new.html",
     255,
     "[tape] kel_compose_page: out/new.html is a file included by this page; not overwriting it\n",
     std::nullopt,
     ""},
    {"a_part_the_page_leads_to_by_a_symbolic_link",
     KEL_COMPOSE_PAGE,
     {"a.kel", "out/a.html"},
     {{"a.kel", includes_head}, {"parts/head.kel", part}},
     "parts/head.kel",
     255,
     "[tape] kel_compose_page: out/a.html is a file included by this page; not overwriting it\n",
     link{"out/a.html", "../parts/head.kel", true}},
    {"a_part_the_page_is_a_hard_link_of",
     KEL_COMPOSE_PAGE,
     {"a.kel", "out/a.html"},
     {{"a.kel", includes_head}, {"parts/head.kel", part}},
     "parts/head.kel",
     255,
     "[tape] kel_compose_page: out/a.html is a file included by this page; not overwriting it\n",
     link{"out/a.html", "parts/head.kel", false}},
    {"a_part_that_an_earlier_page_of_the_directory_included",
     KEL_COMPOSE_DIR,
     {"src/", "parts/", ".kel"},
     {{"src/EARLIER.kel", "<@?s kel_include_path parts/@><@?i LATER@>earlier\n"},
      {"src/LATER.kel", "later\n"},
      {"parts/LATER.kel", part}},
     "parts/LATER.kel",
     0,
     "[compose-all-in-dir] src/EARLIER.kel -> parts/EARLIER.kel SUCCESS!\n"
     "[compose-all-in-dir] src/LATER.kel -> parts/LATER.kel [tape] kel_compose_page: parts/LATER.kel is a file "
     "included by another page of this run; not overwriting it\nFAILURE!!!\n"},
    {"a_part_that_an_earlier_page_included_under_strict",
     KEL_COMPOSE_DIR,
     {"--strict", "src/", "parts/", ".kel"},
     {{"src/EARLIER.kel", "<@?s kel_include_path parts/@><@?i LATER@>earlier\n"},
      {"src/LATER.kel", "later\n"},
      {"parts/LATER.kel", part}},
     "parts/LATER.kel",
     1,
     "[compose-all-in-dir] src/EARLIER.kel -> parts/EARLIER.kel SUCCESS!\n"
     "[compose-all-in-dir] src/LATER.kel -> parts/LATER.kel \nsrc/LATER.kel: error: [tape] kel_compose_page: "
     "parts/LATER.kel is a file included by another page of this run; not overwriting it\nFAILURE!!! "
     "(parts/LATER.kel is a file included by another page of this run; not overwriting it)\n"},
    {"a_page_of_the_directory_that_includes_itself",
     KEL_COMPOSE_DIR,
     {"src/", "out/"},
     {{"src/EARLIER.kel", "earlier\n"}, {"src/LATER.kel", "<@?i out/LATER.html@>later\n"}, {"out/LATER.html", part}},
     "out/LATER.html",
     0,
     "[compose-all-in-dir] src/EARLIER.kel -> out/EARLIER.html SUCCESS!\n"
     "[compose-all-in-dir] src/LATER.kel -> out/LATER.html [tape] kel_compose_page: out/LATER.html is a file "
     "included by this page; not overwriting it\nFAILURE!!!\n"},
    {"the_page_past_a_megabyte_including_its_own_file",
     KEL_COMPOSE_PAGE,
     {"big.kel", "out/big.html"},
     {{"big.kel", long_front + "<@?i out/big.html@>end\n"}, {"out/big.html", part}},
     "out/big.html",
     0,
     "[kelcommands] kel_handle_include: " + refused_include +
         "[tape] kel_inline_command_processor: command handler for i returned an error code.\n"
         "[tape] kel_inline_command_processor: kel_command_processor returned a non-success status.\n",
     std::nullopt,
     long_front + "\nKelmora include error. " + refused_include +
         "\nKelmora command handler for i returned an error code.\n\nKelmora command processor error.\nend "},
};

struct dir_closer {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

// The names that a directory run takes for EARLIER and LATER: two entries
// of src/, in the order the directory lists them, as compose-dir takes them.
std::pair<std::string, std::string> listed_in_order(const scratch_dir& dir) {
    fs::create_directories(dir / "src");
    dir.write("src/p.kel", "");
    dir.write("src/q.kel", "");
    std::vector<std::string> names;
    const std::unique_ptr<DIR, dir_closer> listing(::opendir((dir / "src").c_str()));
    while (const dirent* entry = ::readdir(listing.get()))
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name, std::string_view(entry->d_name).find('.'));
    EXPECT_EQ(names.size(), 2u);
    return {names.at(0), names.at(1)};
}

std::string with_names(std::string text, const std::pair<std::string, std::string>& names) {
    for (const auto& [word, name] : {std::pair{std::string("EARLIER"), names.first}, {"LATER", names.second}})
        for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), name);
    return text;
}

class files_read_not_destroyed : public testing::TestWithParam<read_case> {};

TEST_P(files_read_not_destroyed, leaves_the_file_whole_and_says_why) {
    const read_case& c = GetParam();
    scratch_dir dir;
    const auto names = c.program == std::string(KEL_COMPOSE_DIR) ? listed_in_order(dir)
                                                                 : std::pair<std::string, std::string>{};
    const auto named = [&](const std::string& text) { return with_names(text, names); };
    for (const auto& [path, bytes] : c.files) dir.write(named(path), named(bytes));
    if (c.linked) {
        fs::create_directories((dir / c.linked->at).parent_path());
        if (c.linked->symbolic)
            fs::create_symlink(c.linked->to, dir / c.linked->at);
        else
            fs::create_hard_link(dir / c.linked->to, dir / c.linked->at);
    }
    const fs::path read = dir / named(c.read);
    const std::string before = fs::exists(read) ? read_file(read) : "";
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(named(arg));

    const program_result result = run_program(c.program, args, dir.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, named(c.err));
    ASSERT_TRUE(fs::exists(read));
    EXPECT_TRUE(read_file(read) == named(c.read_after.value_or(before)))
        << "the file read holds " << read_file(read).size() << " bytes";
    if (c.linked && c.linked->symbolic) {
        EXPECT_TRUE(fs::is_symlink(dir / c.linked->at)) << "the link stays a link";
    }
}

INSTANTIATE_TEST_SUITE_P(runs, files_read_not_destroyed, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<read_case>& param_info) { return param_info.param.name; });

}  // namespace
