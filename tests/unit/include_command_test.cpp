/*
 * Composes small page templates whose i blocks include files or variables, and compares the page
 * and stderr exactly with what is expected. Tables of rows go to run_cases, which gives each row
 * its own context, directory and variables; the test of very long names has its own loop, and the
 * last test calls kel_handle_include with no page around it. The expected failure texts are built
 * in layers: include_failure holds the include's own messages, and in_page and on_stderr add those
 * that follow as its error status is passed up.
 */
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compose_text.h"
#include "context.h"
#include "kelcommands.h"
#include "kelcommands/include.h"
#include "kelvar.h"
#include "scratch_dir.h"
#include "tape.h"
#include "working_directory.h"

namespace {

namespace fs = std::filesystem;

using name_and_text = std::pair<std::string, std::string>;

// A file whose text is its own name, so that the page shows which file was included.
name_and_text named(const std::string& relative) { return {relative, relative + "\n"}; }

// The two texts of one failed include: notice goes to the page and diagnostic to stderr. They
// differ in wording and in blank lines, so both are spelled out in full.
struct include_failure {
    std::string notice;
    std::string diagnostic;
};

// Expected when neither the path nor its .kel form opens and there is no search path to go on
// with: kel_include_path is unset or holds exactly KEL_UNDEFINED.
include_failure path_undefined(const std::string& path) {
    return {"\nKelmora include error. File \"" + path + "\" not found. Path is undefined.\n",
            "[kelcommands] kel_handle_include: File \"" + path + "\" not found. Path is undefined.\n"};
}

// Expected when there is a search path but no entry of it leads to a file. The missing last
// sentence is what tells this failure from path_undefined.
include_failure not_found(const std::string& path) {
    return {"\nKelmora include error. File \"" + path + "\" not found.\n",
            "[kelcommands] kel_handle_include: File \"" + path + "\" not found.\n"};
}

// The path quoted is that of the include refused, not of the file or variable that holds the
// block; the two differ when a chain of different names hits the bound.
include_failure too_deep(const std::string& path) {
    return {"\nKelmora include error. \"" + path + "\" not included: includes nested more than 64 deep.\n",
            "[kelcommands] kel_handle_include: \"" + path + "\" not included: includes nested more than 64 deep.\n"};
}

// A failing include inside a block: its own notice, then the dispatcher's and
// the block processor's.
std::string in_page(const include_failure& failure) {
    // Each text begins and ends with a newline, so a blank line stands between one notice and the
    // next. The order is that of the status on its way up: handler, dispatcher, block processor.
    return failure.notice + "\nKelmora command handler for i returned an error code.\n" +
           "\nKelmora command processor error.\n";
}

// These three lines appear once for a failure, even 64 levels deep: the composition around the
// failing block goes on and succeeds, so the levels above it report nothing.
std::string on_stderr(const include_failure& failure) {
    return failure.diagnostic + "[tape] kel_inline_command_processor: command handler for i returned an error code.\n" +
           "[tape] kel_inline_command_processor: kel_command_processor returned a non-success status.\n";
}

// The block q has no handler, so its notice in a page shows that a block inside included text was
// run and not copied out as text.
const std::string unknown_q = "\nKelmora unknown command q\n";
// 113 is the character code of q.
const std::string unknown_q_diagnostic = "[tape] kel_command_processor: unknown command q (dec: 113)\n";

// One row of a table: what is set up, the template composed, and the exact page and stderr
// expected. An empty diagnostics is a check too, as any output on stderr then fails the row.
struct include_case {
    const char* guards;
    std::vector<name_and_text> files;
    // Names and values for kel_var_set; the search path is an ordinary variable here, set under
    // the name kel_include_path.
    std::vector<name_and_text> variables;
    std::string page_template;
    std::string page;
    std::string diagnostics;
};

// Runs the rows in order. A mismatch is reported with the row's guards text and the loop goes on,
// so that one run shows every failing row.
void run_cases(const std::vector<include_case>& cases) {
    for (const include_case& c : cases) {
        // A context for each row keeps variables, the search path among them, from reaching the
        // next row. Within a row it serves all the blocks of the page, which the rows with two
        // includes depend on.
        kel_context ctx;
        scratch_dir dir;
        for (const auto& [relative, text] : c.files) dir.write(relative, text);
        for (const auto& [name, value] : c.variables) kel_var_set(ctx.variables, name.c_str(), value.c_str());
        // The includes name their files relative to the working directory, so this must stand
        // before the page is composed. Declared after dir, it is destroyed first, while the
        // directory is still there.
        const working_directory cwd(dir.path());
        // Only the composing is captured. The capture must be ended by GetCapturedStderr before
        // the next row, since GoogleTest allows one capture of stderr at a time.
        testing::internal::CaptureStderr();
        const std::string page = compose_text(ctx, c.page_template);
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(page, c.page) << c.guards;
        EXPECT_EQ(diagnostics, c.diagnostics) << c.guards;
    }
    kel_context ctx;
}

// The page "[<@?i PATH@>]\n" frames what the include wrote: the "[" is written
// when the "<" is read, the "]" when the newline after it is read, and the
// newline itself gives way to the final space.
std::string framed(const std::string& path) { return "[<@?i " + path + "@>]\n"; }
// The text passed as included already ends in the space that replaces the file's own last
// character. For head.kel, holding its name and a newline, that is "head.kel " and the page is
// "[head.kel ] ", whose last space comes from the template's newline.
std::string framed_page(const std::string& included) { return "[" + included + "] "; }

// The order the rows pin down is the path itself, the path with .kel, and then the entries of the
// search path from last to first, each with the bare path before its .kel form.
TEST(kel_handle_include, file_search_order) {
    // Guards against a candidate tried out of order, an extension other than .kel, and a mangled search path.
    const std::string search_path = "inc/ parts/";
    // In the row with a and b, the names tried for a are a, a.kel, parts/a, parts/a.kel and then
    // inc/a, which opens. The search for b ends at parts/b, so the last entry must still be there
    // after the first search. In the last row the included text breaks off inside a block: q still
    // runs, the syntax error is reported within the brackets, and the messages of in_page are
    // absent because the include itself succeeded.
    run_cases({
        {"head.kel is found when head is missing",
         {named("head.kel")},
         {},
         framed("head"),
         framed_page("head.kel "),
         ""},
        {"the path itself wins over its .kel form",
         {named("head"), named("head.kel")},
         {},
         framed("head"),
         framed_page("head "),
         ""},
        {"only .kel is added, never .kelmora",
         {named("head.kelmora")},
         {},
         framed("head"),
         framed_page(in_page(path_undefined("head"))),
         on_stderr(path_undefined("head"))},
        {"a .kelmora template is included by its full name",
         {named("head.kelmora")},
         {},
         framed("head.kelmora"),
         framed_page("head.kelmora "),
         ""},
        {"without a search path the entries are never searched",
         {named("inc/head")},
         {},
         framed("head"),
         framed_page(in_page(path_undefined("head"))),
         on_stderr(path_undefined("head"))},
        {"a search path holding exactly KEL_UNDEFINED is undefined",
         {named("inc/head")},
         {{"kel_include_path", "KEL_UNDEFINED"}},
         framed("head"),
         framed_page(in_page(path_undefined("head"))),
         on_stderr(path_undefined("head"))},
        {"a search path that only begins with KEL_UNDEFINED has entries",
         {named("inc/head")},
         {{"kel_include_path", "KEL_UNDEFINED inc/"}},
         framed("head"),
         framed_page("inc/head "),
         ""},
        {"the last entry is searched before the first",
         {named("inc/head"), named("parts/head.kel")},
         {{"kel_include_path", search_path}},
         framed("head"),
         framed_page("parts/head.kel "),
         ""},
        {"the first entry is searched when the last has nothing",
         {named("inc/head.kel")},
         {{"kel_include_path", search_path}},
         framed("head"),
         framed_page("inc/head.kel "),
         ""},
        {"within an entry the bare name comes before its .kel form",
         {named("parts/head"), named("parts/head.kel")},
         {{"kel_include_path", search_path}},
         framed("head"),
         framed_page("parts/head "),
         ""},
        {"the path's own .kel form wins over every entry",
         {named("head.kel"), named("parts/head"), named("inc/head")},
         {{"kel_include_path", search_path}},
         framed("head"),
         framed_page("head.kel "),
         ""},
        {"a search leaves the search path whole for the next include",
         {named("inc/a"), named("parts/b")},
         {{"kel_include_path", search_path}},
         "[<@?i a@>|<@?i b@>]\n",
         "[inc/a |parts/b ] ",
         ""},
        {"an entry is a plain prefix, with no slash put in",
         {named("inchead"), named("inc/head")},
         {{"kel_include_path", "inc"}},
         framed("head"),
         framed_page("inchead "),
         ""},
        {"empty entries from leading, doubled and trailing spaces are skipped over",
         {named("inc/head")},
         {{"kel_include_path", " inc/  parts/ "}},
         framed("head"),
         framed_page("inc/head "),
         ""},
        {"nothing along the search path opens",
         {named("inc/other")},
         {{"kel_include_path", search_path}},
         framed("head"),
         framed_page(in_page(not_found("head"))),
         on_stderr(not_found("head"))},
        {"a directory of the same name is no template",
         {named("head/inside"), named("head.kel")},
         {},
         framed("head"),
         framed_page("head.kel "),
         ""},
        {"the path ends at a space; the rest of the block is dropped",
         {named("head")},
         {},
         "[<@?i head more@>]\n",
         framed_page("head "),
         ""},
        {"a path inside an included file is taken from the working directory",
         {{"sub/outer.kel", "(<@?i inner@>)\n"}, named("inner.kel"), named("sub/inner.kel")},
         {},
         framed("sub/outer"),
         framed_page("(inner.kel ) "),
         ""},
        {"failures inside an included file are its own; the include still succeeds",
         {{"broken.kel", "x<@?q"}},
         {},
         framed("broken"),
         framed_page("x" + unknown_q +
                     "\nKelmora syntax error: EOF reached before closing command tag --- stopped with this kel file\n"
                     "\nkel_inline_command_processor returned an error status.\n "),
         unknown_q_diagnostic +
             "[tape] kel_inline_command_processor: syntax error: EOF reached before @> --- stopped with this kel "
             "file\n"
             "[tape] kel_inline_command_processor returned an error status.\n"},
    });
}

TEST(kel_handle_include, variable_includes) {
    // Guards against a misread kel://v form and a fall-through that loses the path or its messages.
    const name_and_text hello = {"greeting", "Hello"};
    const name_and_text literal_file = {"kel:/v/name", "from the file\n"};
    // A row that falls through expects the ordinary file search with the whole path as its name,
    // so its failure is path_undefined without a search path and not_found with one. The empty
    // variable differs from an undefined one: it is composed and yields just the final space,
    // giving "[ ] ".
    run_cases({
        {"a variable's text is composed like a file: its last character gives way to a space",
         {},
         {hello},
         framed("kel://v/greeting"),
         framed_page("Hell "),
         ""},
        {"only the v after the scheme is examined",
         {},
         {hello},
         "[<@?i kel://var/greeting@>|<@?i kel://vault/greeting@>]\n",
         "[Hell |Hell ] ",
         ""},
        {"the name is everything after the first slash",
         {},
         {{"a/b", "a/b!"}, {"b", "b!"}},
         framed("kel://v/a/b"),
         framed_page("a/b "),
         ""},
        {"kel://x/ is no variable include",
         {},
         {hello},
         framed("kel://x/greeting"),
         framed_page(in_page(path_undefined("kel://x/greeting"))),
         on_stderr(path_undefined("kel://x/greeting"))},
        {"the scheme is compared case-sensitively",
         {},
         {hello},
         framed("KEL://v/greeting"),
         framed_page(in_page(path_undefined("KEL://v/greeting"))),
         on_stderr(path_undefined("KEL://v/greeting"))},
        {"a v with no slash after it names no variable",
         {},
         {hello},
         framed("kel://vgreeting"),
         framed_page(in_page(path_undefined("kel://vgreeting"))),
         on_stderr(path_undefined("kel://vgreeting"))},
        {"an undefined variable falls through to a file of that very name",
         {literal_file},
         {},
         framed("kel://v/name"),
         framed_page("from the file "),
         ""},
        {"a value that begins with KEL_UNDEFINED falls through as well",
         {literal_file},
         {{"name", "KEL_UNDEFINED but longer"}},
         framed("kel://v/name"),
         framed_page("from the file "),
         ""},
        {"the fall-through's messages name the whole path",
         {},
         {},
         framed("kel://v/name"),
         framed_page(in_page(path_undefined("kel://v/name"))),
         on_stderr(path_undefined("kel://v/name"))},
        {"the fall-through searches the search path too",
         {{"inc/kel:/v/name", "in inc\n"}},
         {{"kel_include_path", "inc/"}},
         framed("kel://v/name"),
         framed_page("in inc "),
         ""},
        {"the fall-through with a search path ends in not found",
         {},
         {{"kel_include_path", "inc/"}},
         framed("kel://v/name"),
         framed_page(in_page(not_found("kel://v/name"))),
         on_stderr(not_found("kel://v/name"))},
        {"an empty variable composes an empty input",
         {},
         {{"empty", ""}},
         framed("kel://v/empty"),
         framed_page(" "),
         ""},
        {"the blocks of a variable's text run",
         {},
         {{"t", "a<@?q@>b\n"}},
         framed("kel://v/t"),
         framed_page("a" + unknown_q + "b "),
         unknown_q_diagnostic},
        {"a variable's text can include another variable",
         {},
         {{"outer", "(<@?i kel://v/inner@>)\n"}, {"inner", "in\n"}},
         framed("kel://v/outer"),
         framed_page("(in ) "),
         ""},
        {"a variable's text can include a file",
         {named("head.kel")},
         {{"outer", "(<@?i head@>)\n"}},
         framed("kel://v/outer"),
         framed_page("(head.kel ) "),
         ""},
    });
}

// A chain of variables n1 to n<length>, each including the next, the last one
// holding "x!".
std::vector<name_and_text> include_chain(int length) {
    // For a length of 3, n1 includes n2, n2 includes n3, and n3 holds the text. Including n1
    // therefore nests exactly length compositions, the page itself not counted.
    std::vector<name_and_text> chain;
    // The loop stops one short of length, as the last variable includes nothing; with a length of
    // 1 it adds nothing.
    for (int i = 1; i < length; ++i)
        chain.push_back({"n" + std::to_string(i), "<@?i kel://v/n" + std::to_string(i + 1) + "@>"});
    // The "!" is there to be lost: the last character gives way to a space, so that the innermost
    // variable writes "x ".
    chain.push_back({"n" + std::to_string(length), "x!"});
    return chain;
}

// The page is level 0 and what it includes is level 1, so level 64 still runs and an include
// within it is refused. In the pair a and b the odd levels are a and the even ones b; level 64 is
// b, and the refused path is a.
TEST(kel_handle_include, nesting_is_bounded_at_64) {
    // Guards against unbounded self-inclusion and against a bound off by one either way.
    // Each of the 64 nested compositions ends by writing one space where its
    // last character was, and so does the page: 65 spaces after the notices.
    const std::string unwound(65, ' ');
    // The file has no newline at its end, so the last character of every level is the ">" that
    // closes its block. That is where the level writes its one space, after all that the include
    // wrote.
    const std::vector<name_and_text> self_file = {{"self.kel", "<@?i self@>"}};
    // The last row runs both halves in one context. The refused self include leaves 64 spaces, one
    // for each level, and the page's own space comes only at its end. After the "|" the chain of
    // 64 gives x, its 64 spaces and that last one, which is unwound again. A depth not given back
    // would refuse the chain.
    run_cases({
        {"a file that includes itself stops at the bound",
         self_file,
         {},
         "<@?i self@>\n",
         in_page(too_deep("self")) + unwound,
         on_stderr(too_deep("self"))},
        {"a variable that includes itself stops at the bound",
         {},
         {{"loop", "<@?i kel://v/loop@>"}},
         "<@?i kel://v/loop@>\n",
         in_page(too_deep("kel://v/loop")) + unwound,
         on_stderr(too_deep("kel://v/loop"))},
        {"two files that include each other stop at the bound; the 64th level is b, including a",
         {{"a.kel", "<@?i b@>"}, {"b.kel", "<@?i a@>"}},
         {},
         "<@?i a@>\n",
         in_page(too_deep("a")) + unwound,
         on_stderr(too_deep("a"))},
        {"64 nested includes all run", {}, include_chain(64), "<@?i kel://v/n1@>\n", "x" + unwound, ""},
        {"the 65th nested include fails",
         {},
         include_chain(65),
         "<@?i kel://v/n1@>\n",
         in_page(too_deep("kel://v/n65")) + unwound,
         on_stderr(too_deep("kel://v/n65"))},
        {"the depth is given back after the bound was hit", self_file, include_chain(64),
         "<@?i self@>|<@?i kel://v/n1@>\n", in_page(too_deep("self")) + std::string(64, ' ') + "|x" + unwound,
         on_stderr(too_deep("self"))},
    });
}

// 100 is above the bound of 64, so a depth that was not lowered after each include would refuse
// the 65th block of this page.
TEST(kel_handle_include, includes_one_after_another_do_not_add_up_to_the_bound) {
    // Guards against a depth that grows with every include instead of every nesting.
    std::string page_template, page;
    for (int i = 0; i < 100; ++i) {
        // The blocks follow one another with nothing between them, so a character lost or added at
        // the end of an include would show in the page.
        page_template += "<@?i head@>";
        page += "head.kel ";
    }
    // Each include gives "head.kel " with its own space; the one space added after them is the
    // newline of the template.
    run_cases({{"100 includes in a row", {named("head.kel")}, {}, page_template + "\n", page + " ", ""}});
}

// A relative path of exactly length characters, in directories short enough for any file system.
std::string long_path(std::size_t length) {
    // A directory and its slash take 201 characters, and they are added only while more than 201
    // are left. At least one character thus remains for the file name, and at most 201, which
    // leaves room for .kel in a name of 255.
    std::string path;
    while (length - path.size() > 201) path += std::string(200, 'd') + "/";
    // For a length of 4092 there are 20 directories, 4020 characters with their slashes, and a
    // file name of 72.
    return path + std::string(length - path.size(), 'f');
}

// Names this long only work relative to the working directory.
void write_relative(const std::string& relative, const std::string& text) {
    // Opening a file for writing creates no directories, so the whole chain above it has to exist
    // first.
    fs::create_directories(fs::path(relative).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before a page is composed.
    std::ofstream(relative) << text;
}

// Like include_case, but for files that must be written from inside the scratch directory, and
// with the search path as the one variable a case can set.
struct long_name_case {
    const char* guards;
    std::string path;
    // Empty means that kel_include_path is not set at all, so a failure then reads path_undefined
    // and not not_found.
    std::string search_path;
    std::vector<std::string> files;  // each holding "fits\n"
    std::string page;
    std::string diagnostics;
};

TEST(kel_handle_include, names_longer_than_4095_characters_do_not_open) {
    // A name cut to the buffer's size would include some other file: each
    // case has a file at the cut name, which must not be included.
    const std::string cut_kel = long_path(4092);     // + ".kel" is 4096 characters
    const std::string fits_kel = long_path(4091);    // + ".kel" is 4095 characters
    // The path alone is short enough to be tried as it stands; it is the entry in front of it that
    // takes the name past 4095.
    const std::string cut_entry = long_path(4094);   // "x/" + it is 4096 characters
    const std::string fits_entry = long_path(4089);  // "x/" + it + ".kel" is 4095 characters
    // Both planted names have exactly 4095 characters and could be opened: 4092 and the three of
    // .ke, or the two of x/ and the first 4093 of the path. The rows that fit show that the bound
    // is not one too low.
    const std::vector<long_name_case> cases = {
        {"the path and .kel longer than 4095 characters",
         cut_kel,
         "",
         {cut_kel + ".ke"},
         framed_page(in_page(path_undefined(cut_kel))),
         on_stderr(path_undefined(cut_kel))},
        {"the path and .kel of 4095 characters", fits_kel, "", {fits_kel + ".kel"}, framed_page("fits "), ""},
        {"an entry and the path longer than 4095 characters",
         cut_entry,
         "x/",
         {"x/" + cut_entry.substr(0, cut_entry.size() - 1)},
         framed_page(in_page(not_found(cut_entry))),
         on_stderr(not_found(cut_entry))},
        {"an entry, the path and .kel of 4095 characters",
         fits_entry,
         "x/",
         {"x/" + fits_entry + ".kel"},
         framed_page("fits "),
         ""},
    };
    for (const long_name_case& c : cases) {
        kel_context ctx;
        if (!c.search_path.empty()) kel_var_set(ctx.variables, "kel_include_path", c.search_path.c_str());
        scratch_dir dir;
        // Unlike in run_cases, the directory is entered before the files are written, because
        // write_relative works from the working directory.
        const working_directory cwd(dir.path());
        for (const std::string& file : c.files) write_relative(file, "fits\n");
        testing::internal::CaptureStderr();
        const std::string page = compose_text(ctx, framed(c.path));
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(page, c.page) << c.guards;
        EXPECT_EQ(diagnostics, c.diagnostics) << c.guards;
        // Absolute names of these files are too long for the scratch directory's own clean-up.
        fs::remove_all(std::string(200, 'd'));
        // A case leaves one of the two trees, and remove_all takes a name that does not exist as
        // nothing to do. Both calls need cwd still in force, as the names are relative.
        fs::remove_all("x");
    }
    kel_context ctx;
}

// What the handler itself returns and leaves in a file it writes to.
struct handler_result {
    int status;
    // The position in the input when the handler returned, which shows how much of the arguments
    // it took.
    std::uint64_t consumed;
    std::string written;
};

// Calls the handler directly, with the text that follows the command letter as its input, so no
// dispatcher or block processor adds messages.
handler_result run_handler(kel_context& ctx, const std::string& arguments) {
    kel_in_stream in(arguments.data(), arguments.size());
    file_ptr file{std::tmpfile()};
    // Declared after file, so that it is destroyed before the file it writes to is closed.
    kel_out_stream out(ctx.disk, file.get());
    const int status = kel_handle_include(ctx, in, out);
    // Read back while out still holds whatever it did not flush.
    std::rewind(file.get());
    // Bytes that out has not passed on are absent from this text, so a handler that returns
    // without flushing fails the comparison of written.
    std::string written;
    // c is an int so that EOF stays distinct from every byte value.
    for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) written.push_back(static_cast<char>(c));
    return {status, in.position(), written};
}

TEST(kel_handle_include, returns_its_status_and_flushes_before_returning) {
    // Guards against a wrong status, a path read past its '@', and output left unflushed.
    kel_context ctx;
    scratch_dir dir;
    dir.write("head.kel", "hi\n");
    const working_directory cwd(dir.path());
    testing::internal::CaptureStderr();
    // Both runs share one capture. As the diagnostics must equal those for gone alone, this also
    // checks that the include that succeeds prints nothing.
    const handler_result found = run_handler(ctx, " head@>rest");
    const handler_result missing = run_handler(ctx, " gone@>rest");
    const std::string diagnostics = testing::internal::GetCapturedStderr();

    // The six characters taken are the space, the four letters and the '@'; the ">" and rest stay
    // unread. The newline of head.kel has become the space in "hi ".
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.consumed, 6u) << "the path and the '@' that ends it";
    EXPECT_EQ(found.written, "hi ");
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.consumed, 6u);
    // The bare notice, without in_page, since only the handler ran.
    EXPECT_EQ(missing.written, path_undefined("gone").notice);
    EXPECT_EQ(diagnostics, path_undefined("gone").diagnostic);
}

}  // namespace
