// compose-dir --watch as an author runs it: saves of every kind seen, a
// mistake reported without ending the watch, and Ctrl-C or SIGTERM ending
// it with status 0.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits the environment of the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// compose-dir --watch started in dir, its standard error into err.txt there.
class watching {
public:
    // Returns once the child is started, without waiting for a first composition, so a test must
    // wait for a report before it reads pages. Only a reference to dir is kept: declare the
    // scratch_dir before the watching object.
    watching(const scratch_dir& dir, std::vector<std::string> options) : dir_(dir) {
        std::vector<std::string> args = {KEL_COMPOSE_DIR, "--watch"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"src/", "out/"});
        // These pointers borrow the strings in args, which must not change or grow until the spawn
        // is done.
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File actions run in the order they are added, so the change of directory has to precede
        // the relative err.txt.
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        posix_spawn_file_actions_addopen(&actions, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Acts only if end_with has not run, as when an ASSERT leaves the test early; otherwise the
    // watch would outlive the test.
    ~watching() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The status once signal has ended it.
    int end_with(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        // A death by signal maps to 128 plus its number, as in a shell: an unhandled SIGTERM (15)
        // gives 143, so it cannot pass for a clean end with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string errors() const { return read_if_there(dir_ / "err.txt"); }

    // A file not there yet reads as empty, which lets the polling below start before the watch has
    // written anything.
    static std::string read_if_there(const fs::path& file) {
        std::error_code error;
        return fs::exists(file, error) ? read_file(file) : std::string();
    }

    // Waits, up to a bound far above any watch's delay, for the file to hold text.
    bool becomes(const std::string& file, const std::string& text) const {
        // Only the sleeps count towards the bound, 2000 of 5 ms. The whole text must match, so a
        // page caught half written is simply read again.
        for (auto waited = 0ms; waited < 10s; waited += 5ms) {
            if (read_if_there(dir_ / file) == text) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Searches everything reported since the start, so a text that an earlier step already
    // produced matches at once.
    bool reports(const std::string& text) const {
        for (auto waited = 0ms; waited < 10s; waited += 5ms) {
            if (errors().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    const scratch_dir& dir_;
    pid_t pid_ = -1;
};

void write_site(const scratch_dir& dir) {
    dir.write("src/page.kel", "<@?s kel_include_path parts/@><@?i head@>page\n");
    dir.write("src/other.kel", "other\n");
    dir.write("parts/head.kel", "head\n");
}

// The steps build on one another in a single watch, so their order matters.
TEST(watch, sees_saves_in_place_and_by_rename_new_and_deleted_templates_and_ends_on_sigterm_with_status_0) {
    scratch_dir dir;
    write_site(dir);
    watching watch(dir, {});
    ASSERT_TRUE(watch.reports("Ctrl-C ends")) << watch.errors();
    EXPECT_EQ(read_file(dir / "out/page.html"), "head page ");

    // Written under another name and then renamed over the part, as many editors save.
    dir.write("parts/.head.swp", "new head\n");
    fs::rename(dir / "parts/.head.swp", dir / "parts/head.kel");
    EXPECT_TRUE(watch.becomes("out/page.html", "new head page ")) << watch.errors();

    dir.write("src/other.kel", "other, saved in place\n");
    EXPECT_TRUE(watch.becomes("out/other.html", "other, saved in place ")) << watch.errors();

    dir.write("src/added.kel", "added\n");
    EXPECT_TRUE(watch.becomes("out/added.html", "added ")) << watch.errors();

    fs::remove(dir / "src/added.kel");
    EXPECT_TRUE(watch.reports("src/added.kel is gone; its page is left as it was")) << watch.errors();
    EXPECT_EQ(read_file(dir / "out/added.html"), "added ");

    // A part that comes into being where the search looked for it before.
    dir.write("head.kel", "near head\n");
    // The new file in the working directory now wins over parts/head.kel, though no file that the
    // page used before has changed.
    EXPECT_TRUE(watch.becomes("out/page.html", "near head page ")) << watch.errors();

    EXPECT_EQ(watch.end_with(SIGTERM), 0) << watch.errors();
    EXPECT_NE(watch.errors().find("1 page composed in "), std::string::npos) << watch.errors();
}

TEST(watch, reports_a_mistake_and_goes_on_then_ends_on_ctrl_c_with_status_0) {
    scratch_dir dir;
    write_site(dir);
    watching watch(dir, {"--where", "--isolated"});
    ASSERT_TRUE(watch.reports("Ctrl-C ends")) << watch.errors();

    dir.write("src/page.kel", "<@?s kel_include_path parts/@><@?i gone@>page\n");
    EXPECT_TRUE(watch.reports("gone")) << watch.errors();
    // Mending the same file shows that the watch survived the mistake and still follows the
    // template.
    dir.write("src/page.kel", "<@?s kel_include_path parts/@><@?i head@>mended\n");
    EXPECT_TRUE(watch.becomes("out/page.html", "head mended ")) << watch.errors();

    EXPECT_EQ(watch.end_with(SIGINT), 0) << watch.errors();
}

}  // namespace
