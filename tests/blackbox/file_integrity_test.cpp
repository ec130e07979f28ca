// The composers against files that change under them and runs that are cut
// short: what is on disk is a whole page, an empty or short one, or the old
// one, never a mix; no signal comes from a file that shrinks while it is read.
//
// A FIFO included in the middle of a template holds the program at a point
// the test chooses: opening the FIFO for writing returns once the program
// has reached the include, and the program goes on once the FIFO is closed.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "sanitizers.h"
#include "scratch_dir.h"
#include "unique_fd.h"

namespace fs = std::filesystem;

namespace {

// Lines of one letter, about size bytes in all.
std::string lines_of(char letter, std::size_t size) {
    std::string text;
    while (text.size() < size) text += std::string(63, letter) + "\n";
    return text;
}

// Waits until the program has opened the FIFO for reading, which it does
// when its composition reaches the include.
unique_fd wait_for_reader(const fs::path& fifo) { return unique_fd{::open(fifo.c_str(), O_WRONLY | O_CLOEXEC)}; }

struct shrinking_case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* file_read;  // the large file, cut while the program reads it
};

TEST(file_integrity, a_file_cut_short_while_it_is_read_ends_its_composition_without_a_signal) {
    // Guards reading templates through memory mappings, which fault once the file shrinks under them.
    const std::string front = lines_of('a', 300'000);
    const std::string back = lines_of('b', 3'000'000);
    const shrinking_case cases[] = {
        {"a page's own template", KEL_COMPOSE_PAGE, {"big.kel", "out.html"}, "big.kel"},
        {"an included template", KEL_COMPOSE_PAGE, {"page.kel", "out.html"}, "big.kel"},
        {"a template of a directory", KEL_COMPOSE_DIR, {"src/", "out/"}, "src/big.kel"},
    };
    for (const shrinking_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write(c.file_read, front + "<@?i fifo@>" + back);
        dir.write("page.kel", "<@?i big.kel@>\n");
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        program_result result;
        std::thread run([&] { result = run_program(c.program, c.args, dir.path()); });
        {
            const unique_fd writer = wait_for_reader(dir / "fifo");
            ASSERT_TRUE(writer);
            fs::resize_file(dir / c.file_read, front.size() / 2);
        }
        run.join();
        EXPECT_EQ(result.status, 0) << result.err;
        const fs::path page = dir / (c.program == std::string(KEL_COMPOSE_DIR) ? "out/big.html" : "out.html");
        const std::string composed = read_file(page);
        EXPECT_TRUE(composed.starts_with(front)) << "what was read before the cut is composed";
        EXPECT_LT(composed.size(), front.size() + back.size()) << "nothing past the cut is read";
    }
}

// The bytes a page holds back before its first write.
constexpr std::size_t held_bytes = 1 << 20;

struct kill_case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* page;
    std::size_t composed_before;  // bytes of the new page composed before the program is held
};

// What a page may hold after a kill: the old page, or a beginning of the new
// one, or, before the first byte of the new page is written, the old page's
// first byte alone.
bool is_old_or_short(const std::string& left, const std::string& old_page, const std::string& new_page) {
    return left == old_page || new_page.starts_with(left) || left == old_page.substr(0, 1);
}

TEST(file_integrity, a_rebuild_killed_in_the_middle_of_a_page_leaves_no_new_bytes_over_old_ones) {
    // Guards writing a page over its old version in place, which a kill leaves
    // as the new beginning over the old end: it looks whole and is not. A
    // page below a megabyte is held back until its composition has ended,
    // and leaves its old version whole; a longer one has begun to be written.
    const std::string old_page = lines_of('o', 300'000) + "</html>\n";
    const kill_case cases[] = {
        {"compose-page, after a long run of text",
         KEL_COMPOSE_PAGE,
         {"src/page.kel", "out/page.html"},
         "out/page.html",
         200'000},
        {"compose-dir, after a long run of text", KEL_COMPOSE_DIR, {"src/", "out/"}, "out/page.html", 200'000},
        {"compose-dir, before anything is composed", KEL_COMPOSE_DIR, {"src/", "out/"}, "out/page.html", 0},
        {"compose-page, past the bytes a page holds back",
         KEL_COMPOSE_PAGE,
         {"src/page.kel", "out/page.html"},
         "out/page.html",
         held_bytes + 500'000},
        {"compose-dir, past the bytes a page holds back",
         KEL_COMPOSE_DIR,
         {"src/", "out/"},
         "out/page.html",
         held_bytes + 500'000},
    };
    for (const kill_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string front = lines_of('n', c.composed_before);
        const std::string new_page = front + " </html> ";
        scratch_dir dir;
        dir.write("src/page.kel", front + "<@?i fifo@></html>\n");
        dir.write(c.page, old_page);
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        const pid_t pid = start_program(c.program, c.args, dir.path());
        ASSERT_GT(pid, 0);
        {
            const unique_fd writer = wait_for_reader(dir / "fifo");
            ASSERT_TRUE(writer);
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status));
        }
        const std::string left = read_file(dir / c.page);
        EXPECT_TRUE(is_old_or_short(left, old_page, new_page))
            << "a page of " << left.size() << " bytes that is neither the old page nor a beginning of the new one";
        if (front.size() <= held_bytes) {
            EXPECT_TRUE(left == old_page)
                << "a page held back leaves its old version whole, not " << left.size() << " bytes";
        } else {
            EXPECT_GE(left.size(), held_bytes) << "the bytes held back went out at once";
            EXPECT_LE(left.size(), front.size()) << "no old byte stays past the new ones";
        }
    }
}

struct link_case {
    const char* name;
    bool symbolic;
};

TEST(file_integrity, a_page_whose_destination_leads_to_another_template_of_the_run_is_refused) {
    // Guards the run's own templates: a destination linked to one of them would empty it before it is read.
    const link_case cases[] = {{"symbolic link", true}, {"hard link", false}};
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        const std::string template_b = "<@?s b 1@>Page b\n";
        dir.write("src/a.kel", "Page a\n");
        dir.write("src/b.kel", template_b);
        fs::create_directories(dir / "out");
        if (c.symbolic)
            fs::create_symlink("../src/b.kel", dir / "out/a.html");
        else
            fs::create_hard_link(dir / "src/b.kel", dir / "out/a.html");
        const program_result result = run_program(KEL_COMPOSE_DIR, {"src/", "out/"}, dir.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(dir / "src/b.kel"), template_b) << "the template is untouched";
        EXPECT_EQ(read_file(dir / "out/b.html"), "Page b ");
        EXPECT_NE(result.err.find("[compose-all-in-dir] src/a.kel -> out/a.html [tape] kel_compose_page: out/a.html "
                                  "is the template src/b.kel of this run; not overwriting it\nFAILURE!!!\n"),
                  std::string::npos)
            << result.err;
    }
}

TEST(file_integrity, an_include_that_fails_for_too_many_open_files_says_so) {
    // Guards reporting every failed open as "not found", which sends the author looking for a wrong path.
    if (kel_under_address_sanitizer)
        GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own to check a virtual call, and a run "
                        "out of descriptors leaves it none";
    scratch_dir dir;
    dir.write("head.kel", "Head\n");
    dir.write("page.kel", "a<@?i head@>b\n");
    const std::string command = "ulimit -n 5 && exec \"$0\" page.kel out.html";
    const program_result result = run_program("/bin/sh", {"-c", command, KEL_COMPOSE_PAGE}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "out.html"),
              "a\nKelmora include error. File \"head\" could not be opened: head: Too many open files.\n"
              "\nKelmora command handler for i returned an error code.\n"
              "\nKelmora command processor error.\nb ");
    EXPECT_EQ(result.err,
              "[kelcommands] kel_handle_include: File \"head\" could not be opened: head: Too many open files.\n"
              "[tape] kel_inline_command_processor: command handler for i returned an error code.\n"
              "[tape] kel_inline_command_processor: kel_command_processor returned a non-success status.\n");
}

}  // namespace
