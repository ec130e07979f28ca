// Replacing a regular file whole, both ways: through a file made without a
// name, and through the file's temporary name, for when the file system
// cannot make the first; and the temporary names themselves.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "dependency_file.h"
#include "files_passed_on.h"
#include "scratch_dir.h"
#include "without_unnamed_files.h"

namespace fs = std::filesystem;

namespace {

// Whether the file system makes files without a name.
enum class unnamed_files { made, refused };

// One row of the replacing test: which of the two ways is taken, and what lies at the path before
// the call. The rows differ only in these fields, and the test checks the same outcome for each of
// them.
struct replacing_case {
    const char* name;
    unnamed_files unnamed;
    const char* old_text;  // null: no file there
    bool through_link;     // the path is a link to the file
    bool leftover;         // a killed run's temporary is there
    // The default gives "ffff.d". The value must be at least 2, because file_name_of subtracts the
    // two characters of ".d" from an unsigned number, and at most NAME_MAX, or the directory could
    // not hold the entry.
    std::size_t name_length = 6;
};

// GoogleTest finds this by the argument's type and prints the row's name in a failure, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const replacing_case& c, std::ostream* os) { *os << c.name; }

class replacing : public testing::TestWithParam<replacing_case> {};

// A name of length characters for the file, ending in ".d".
std::string file_name_of(std::size_t length) { return std::string(length - 2, 'f') + ".d"; }

// The file sits in a directory of its own, so that the listing at the end can be compared whole:
// one entry more would be a temporary left behind. The link stays outside that directory to keep
// out of the listing.
TEST_P(replacing, leaves_the_new_text_under_the_name_with_the_mode_of_a_created_file_and_nothing_else) {
    const replacing_case& c = GetParam();
    const scratch_dir dir;
    const std::string name = file_name_of(c.name_length);
    const fs::path file = dir / "deps" / name;
    fs::create_directories(dir / "deps");
    if (c.old_text != nullptr) write_file(file, c.old_text);
    // The leftover takes exactly the name that the replacement will want for its own temporary, so
    // a call that creates or links that name without clearing it first would meet an existing
    // file.
    if (c.leftover) write_file(dir / "deps" / kel_temporary_name_of(name), "a killed run's\n");
    // The target is relative and counts from the directory that holds the link. Resolving it from
    // the working directory would miss the file.
    if (c.through_link) fs::create_symlink("deps/" + name, dir / "link.d");
    const fs::path path = c.through_link ? dir / "link.d" : file;
    // The wrapper exists only in the rows that refuse unnamed files. It is declared ahead of the
    // reference below, which binds to it directly, so the refusals counted in it are those of this
    // very call.
    std::optional<without_unnamed_files> refusing;
    if (c.unnamed == unnamed_files::refused) refusing.emplace(kel_operating_system_files());
    kel_file_system& files = refusing ? *refusing : kel_operating_system_files();
    ASSERT_TRUE(kel_replace_file(files, path.string(), "new: rules\n")) << std::strerror(errno);
    if (refusing) {
        EXPECT_EQ(refusing->refused(), 1) << "the temporary name is taken after one refusal";
    }
    // Read by the file's own path even when the call was given the link: the text must have
    // reached the link's target.
    EXPECT_EQ(read_file(file), "new: rules\n");
    // This works both ways: a link must still be a link and not have been overwritten by a regular
    // file, and in rows without one nothing may appear under that name.
    EXPECT_EQ(fs::is_symlink(dir / "link.d"), c.through_link);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "deps")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{name});
    // The mask can only be read by setting another, so it is zero for a moment and then put back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // With a mask of 022 this expects 0644. A temporary made private to its owner, with 0600,
    // would fail here if its mode were kept.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

// The same six situations for each way. In the longest-name rows the name already fills a
// directory entry, so a temporary made by adding characters to it could not be created.
const replacing_case cases[] = {
    {"unnamed_new", unnamed_files::made, nullptr, false, false},
    {"unnamed_over_old", unnamed_files::made, "old\n", false, false},
    {"unnamed_through_link", unnamed_files::made, "old\n", true, false},
    {"unnamed_new_beside_a_leftover", unnamed_files::made, nullptr, false, true},
    {"unnamed_over_old_beside_a_leftover", unnamed_files::made, "old\n", false, true},
    {"unnamed_over_old_of_the_longest_name", unnamed_files::made, "old\n", false, true, NAME_MAX},
    {"temporary_new", unnamed_files::refused, nullptr, false, false},
    {"temporary_over_old", unnamed_files::refused, "old\n", false, false},
    {"temporary_through_link", unnamed_files::refused, "old\n", true, false},
    {"temporary_new_beside_a_leftover", unnamed_files::refused, nullptr, false, true},
    {"temporary_over_old_beside_a_leftover", unnamed_files::refused, "old\n", false, true},
    {"temporary_over_old_of_the_longest_name", unnamed_files::refused, "old\n", false, true, NAME_MAX},
};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
std::string case_name(const testing::TestParamInfo<replacing_case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(dependency_file, replacing, testing::ValuesIn(cases), case_name);

struct temporary_case {
    std::string name;
    std::string temporary;
};

// The leading dot and ".kel-new" add nine characters, so NAME_MAX - 9 is the longest name that can
// take this form: its temporary is exactly NAME_MAX long.
TEST(dependency_file, a_short_name_has_the_temporary_of_its_own_name_hidden) {
    const temporary_case short_names[] = {
        {"d", ".d.kel-new"},
        {"site.d", ".site.d.kel-new"},
        {".hidden.d", "..hidden.d.kel-new"},
        {std::string(NAME_MAX - 9, 'n'), "." + std::string(NAME_MAX - 9, 'n') + ".kel-new"},
    };
    for (const temporary_case& c : short_names) EXPECT_EQ(kel_temporary_name_of(c.name), c.temporary) << c.name;
}

TEST(dependency_file, every_name_has_a_hidden_temporary_of_its_own_that_fits_a_directory_entry) {
    // Names from short to the longest, and long ones that differ only near
    // their end, where a temporary that cut the name short would lose the
    // difference.
    std::vector<std::string> names;
    for (std::size_t length = 1; length <= NAME_MAX; ++length) names.push_back(std::string(length, 'n'));
    for (const char last : {'a', 'b', 'c'}) {
        names.push_back(std::string(NAME_MAX - 1, 'n') + last);
        // Two characters longer than the last name that fits the plain form, and different just
        // before the end.
        names.push_back(std::string(NAME_MAX - 9, 'n') + last + "x");
        // Full-length names whose difference lies 40 characters from the end, with the same tail
        // after it: comparing only the last few characters would not tell them apart.
        names.push_back(std::string(NAME_MAX - 40, 'n') + last + std::string(39, 'x'));
    }
    std::vector<std::string> temporaries;
    for (const std::string& name : names) {
        const std::string temporary = kel_temporary_name_of(name);
        EXPECT_LE(temporary.size(), std::size_t{NAME_MAX}) << name;
        EXPECT_TRUE(temporary.starts_with('.')) << temporary;
        EXPECT_NE(temporary, name);
        EXPECT_EQ(kel_temporary_name_of(name), temporary) << "the name is the same on every run";
        temporaries.push_back(temporary);
    }
    // Sorting brings equal names together, so looking at neighbours is enough to compare every
    // pair.
    std::sort(temporaries.begin(), temporaries.end());
    EXPECT_EQ(std::adjacent_find(temporaries.begin(), temporaries.end()), temporaries.end())
        << "two names share a temporary";
}

// The calls that name, make or remove files, as a file system is asked for
// them: each with the last part of its path, or the name in its directory.
class call_log final : public kel_files_passed_on {
public:
    call_log(kel_file_system& files, bool unnamed) : kel_files_passed_on(files), unnamed_(unnamed) {}

    std::vector<std::string> calls;

    bool take_status(const char* path, struct stat& status) override {
        log("take_status", path);
        return kel_files_passed_on::take_status(path, status);
    }
    bool read_link(const char* path, std::string& target) override {
        log("read_link", path);
        return kel_files_passed_on::read_link(path, target);
    }
    bool make_directories(const char* path) override {
        log("make_directories", path);
        return kel_files_passed_on::make_directories(path);
    }
    unique_fd open_directory(const char* path) override {
        log("open_directory", path);
        return kel_files_passed_on::open_directory(path);
    }
    unique_fd open_in_place(const char* path) override {
        log("open_in_place", path);
        return kel_files_passed_on::open_in_place(path);
    }
    // The call is logged before it is refused, with an empty name, which is why the expected entry
    // ends in a space. EOPNOTSUPP is what Linux reports when a file system cannot make unnamed
    // files.
    unique_fd open_unnamed(int directory) override {
        log("open_unnamed", "");
        if (unnamed_) return kel_files_passed_on::open_unnamed(directory);
        errno = EOPNOTSUPP;
        return unique_fd{};
    }
    unique_fd create_at(int directory, const char* name) override {
        log("create_at", name);
        return kel_files_passed_on::create_at(directory, name);
    }
    bool link_unnamed(int fd, int directory, const char* name) override {
        log("link_unnamed", name);
        return kel_files_passed_on::link_unnamed(fd, directory, name);
    }
    bool rename_at(int directory, const char* from, const char* to) override {
        // Both names go in as one string. They hold no slash, so taking the last part of the path
        // in log keeps them whole.
        log("rename_at", std::string(from) + " " + to);
        return kel_files_passed_on::rename_at(directory, from, to);
    }
    bool remove_at(int directory, const char* name) override {
        log("remove_at", name);
        return kel_files_passed_on::remove_at(directory, name);
    }

private:
    // The path is taken by value because trailing slashes are cut from it: the last part of
    // "deps/" would otherwise be empty instead of "deps".
    void log(const char* call, std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        calls.push_back(std::string(call) + " " + fs::path(path).filename().string());
    }
    bool unnamed_;
};

TEST(dependency_file, is_replaced_through_the_file_system_under_its_one_temporary_name) {
    struct call_case {
        const char* name;
        bool unnamed;
        bool old_file;
        std::vector<std::string> calls;
    };
    // Order matters in these lists. The temporary name is cleared in every row, even with no
    // leftover there. Linking never replaces an existing file, so over an old one the link to "d"
    // fails, and the file is linked under the temporary name and renamed over the old one. Where
    // unnamed files are refused, the temporary is created by name and renamed.
    const call_case call_cases[] = {
        {"unnamed_new",
         true,
         false,
         {"read_link d", "make_directories deps", "open_directory deps", "open_unnamed ", "remove_at .d.kel-new",
          "link_unnamed d"}},
        {"unnamed_over_old",
         true,
         true,
         {"read_link d", "make_directories deps", "open_directory deps", "open_unnamed ", "remove_at .d.kel-new",
          "link_unnamed d", "link_unnamed .d.kel-new", "rename_at .d.kel-new d"}},
        {"temporary_over_old",
         false,
         true,
         {"read_link d", "make_directories deps", "open_directory deps", "open_unnamed ", "remove_at .d.kel-new",
          "create_at .d.kel-new", "rename_at .d.kel-new d"}},
    };
    for (const call_case& c : call_cases) {
        SCOPED_TRACE(c.name);
        const scratch_dir dir;
        fs::create_directories(dir / "deps");
        if (c.old_file) write_file(dir / "deps" / "d", "old\n");
        // Rows with unnamed set pass the request on, so they need a scratch directory on a file
        // system that really makes unnamed files.
        call_log files(kel_operating_system_files(), c.unnamed);
        ASSERT_TRUE(kel_replace_file(files, (dir / "deps" / "d").string(), "new: rules\n")) << std::strerror(errno);
        EXPECT_EQ(files.calls, c.calls);
        EXPECT_EQ(read_file(dir / "deps" / "d"), "new: rules\n");
    }
}

// A pipe must be written to where it is, since replacing it would cut off its reader.
TEST(dependency_file, a_named_pipe_is_looked_at_and_opened_in_place_through_the_file_system) {
    const scratch_dir dir;
    const fs::path pipe = dir / "d";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    call_log files(kel_operating_system_files(), true);
    const kel_dependency_file file(files, pipe.string());
    EXPECT_FALSE(file.replaced());
    EXPECT_TRUE(file.is_named_pipe());
    // Cleared so that the ENXIO below can only come from the write: opening a pipe for writing
    // without waiting fails that way when it has no reader.
    errno = 0;
    EXPECT_FALSE(file.write("rules\n")) << "nobody reads the pipe";
    EXPECT_EQ(errno, ENXIO);
    // Three looks at the path in all, then a single open. No call that creates, links, renames or
    // removes may appear, even though the write failed.
    EXPECT_EQ(files.calls,
              (std::vector<std::string>{"take_status d", "take_status d", "take_status d", "open_in_place d"}));
    EXPECT_TRUE(fs::is_fifo(pipe));
}

}  // namespace
