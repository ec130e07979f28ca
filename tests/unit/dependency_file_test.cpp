// Replacing a regular file whole, both ways: through a file made without a
// name, and through a short temporary name, for when the file system cannot
// make the first.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "dependency_file.h"
#include "scratch_dir.h"
#include "without_unnamed_files.h"

namespace fs = std::filesystem;

namespace {

// Whether the file system makes files without a name.
enum class unnamed_files { made, refused };

struct replacing_case {
    const char* name;
    unnamed_files unnamed;
    const char* old_text;  // null: no file there
    bool through_link;     // the path is a link to the file
};

// GoogleTest calls this to print a parameter, so a failure shows the case's name instead of the
// raw bytes of the struct.
void PrintTo(const replacing_case& c, std::ostream* os) { *os << c.name; }

class replacing : public testing::TestWithParam<replacing_case> {};

TEST_P(replacing, leaves_the_new_text_under_the_name_with_the_mode_of_a_created_file_and_nothing_else) {
    const replacing_case& c = GetParam();
    const scratch_dir dir;
    if (c.old_text != nullptr) dir.write("deps/file.d", c.old_text);
    // With no old text nothing has been written yet, so the directory is made here; when it exists
    // already, the call changes nothing.
    fs::create_directories(dir / "deps");
    if (c.through_link) fs::create_symlink("deps/file.d", dir / "link.d");
    const fs::path path = dir / (c.through_link ? "link.d" : "deps/file.d");
    // Stays empty for the made cases, so it later decides both which file system is handed over
    // and whether a refusal is counted.
    std::optional<without_unnamed_files> refusing;
    if (c.unnamed == unnamed_files::refused) refusing.emplace(kel_operating_system_files());
    kel_file_system& files = refusing ? *refusing : kel_operating_system_files();
    ASSERT_TRUE(kel_replace_file(files, path.string(), "new: rules\n")) << std::strerror(errno);
    if (refusing) {
        EXPECT_EQ(refusing->refused(), 1) << "the temporary name is taken after one refusal";
    }
    EXPECT_EQ(read_file(dir / "deps/file.d"), "new: rules\n");
    // Renaming over the link itself would turn link.d into a regular file. Without a link nothing
    // is called link.d, and is_symlink gives false for a missing path, so one line covers both
    // kinds of case.
    EXPECT_EQ(fs::is_symlink(dir / "link.d"), c.through_link);
    // A temporary name left behind would show up as a second entry.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "deps")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"file.d"});
    // umask returns the old mask only while setting a new one, so it is set to 0 and put back at
    // once. A mask of 022 makes the expected mode 0666 & ~022, which is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat((dir / "deps/file.d").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

const replacing_case cases[] = {
    {"unnamed_new", unnamed_files::made, nullptr, false},
    {"unnamed_over_old", unnamed_files::made, "old\n", false},
    {"unnamed_through_link", unnamed_files::made, "old\n", true},
    {"temporary_new", unnamed_files::refused, nullptr, false},
    {"temporary_over_old", unnamed_files::refused, "old\n", false},
    {"temporary_through_link", unnamed_files::refused, "old\n", true},
};

std::string case_name(const testing::TestParamInfo<replacing_case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(dependency_file, replacing, testing::ValuesIn(cases), case_name);

}  // namespace
