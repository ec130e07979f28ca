// A part named with each ASCII punctuation byte, a tab, a carriage return or
// a byte above 0x7F, included by one page built by make and by ninja from
// the dependency file compose-page writes: the page is composed at first,
// not again on a second run, again when the part is touched, and the build
// goes on once the part is deleted and the page no longer includes it. A
// name that the two tools cannot both read as one name fails the page's step
// with the diagnostic, every time.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// The bytes whose names have no spelling that both tools read as the name.
const std::string unnamed = "\"&'*;<>=?^`|\t\r";

const char ninja_file[] =
    "rule page\n"
    "  command = compose-page --deps $out.d $in $out\n"
    "  depfile = $out.d\n"
    "  deps = gcc\n"
    "  description = compose-page $in\n"
    "build page.html: page page.kel\n";

// As the example site's: a page whose step failed is deleted, and so
// composed again.
const char make_file[] =
    ".DELETE_ON_ERROR:\n"
    "page.html: page.kel\n"
    "\tcompose-page --deps page.d $< $@\n"
    "-include page.d\n";

class odd_names : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_FALSE(on_path(GetParam()).empty()) << GetParam() << " not found; failing, since the check cannot run";
        fs::create_directories(bin_);
        fs::create_symlink(KEL_COMPOSE_PAGE, bin_ / "compose-page");
        dir_.write(GetParam() == "ninja" ? "build.ninja" : "Makefile", GetParam() == "ninja" ? ninja_file : make_file);
    }

    program_result build() const {
        return run_program("/usr/bin/env", {"PATH=" + bin_.string() + ":/usr/bin:/bin", GetParam()}, dir_.path());
    }
    static bool composed(const program_result& r) { return r.out.find("compose-page") != std::string::npos; }

    void set_everything_back() const {
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            if (!entry.is_symlink()) fs::last_write_time(entry.path(), old);
    }

    scratch_dir dir_;
    const fs::path bin_ = dir_ / "bin";
};

TEST_P(odd_names, a_part_named_with_each_byte_rebuilds_its_page_exactly_when_it_changes) {
    // "?" and "@" would be read as template syntax in the include, and "/"
    // is a directory.
    std::string bytes = "\t\r\xc3\xa9";
    for (char c = '!'; c <= '~'; ++c)
        if (std::ispunct(static_cast<unsigned char>(c)) && c != '/' && c != '@' && c != '?') bytes += c;
    for (const char c : bytes) {
        const std::string part = std::string("p") + c + "q";
        SCOPED_TRACE("part " + part);
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            if (entry.path().filename().string().starts_with("p") && entry.path().filename() != "page.kel")
                fs::remove(entry);
        dir_.write(part + ".kel", "P\n");
        dir_.write("page.kel", "<@?i " + part + "@>\n");
        const program_result first = build();
        ASSERT_TRUE(composed(first)) << first.out << first.err;
        if (unnamed.find(c) != std::string::npos) {
            EXPECT_NE(first.status, 0);
            EXPECT_NE((first.out + first.err).find("make and ninja would not both read it as one name"),
                      std::string::npos)
                << first.out << first.err;
            EXPECT_TRUE(composed(build())) << "a failed step runs again";
            continue;
        }
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        EXPECT_EQ(read_file(dir_ / "page.html"), "P  ");
        const program_result second = build();
        EXPECT_EQ(second.status, 0) << second.out << second.err;
        EXPECT_FALSE(composed(second)) << second.out;
        set_everything_back();
        fs::last_write_time(dir_ / (part + ".kel"), fs::file_time_type::clock::now());
        const program_result touched = build();
        EXPECT_EQ(touched.status, 0) << touched.out << touched.err;
        EXPECT_TRUE(composed(touched)) << touched.out;
        set_everything_back();
        fs::remove(dir_ / (part + ".kel"));
        dir_.write("page.kel", "Plain\n");
        const program_result deleted = build();
        EXPECT_EQ(deleted.status, 0) << deleted.out << deleted.err;
        EXPECT_TRUE(composed(deleted)) << deleted.out;
        const program_result after = build();
        EXPECT_EQ(after.status, 0) << after.out << after.err;
        EXPECT_FALSE(composed(after)) << after.out;
        fs::remove(dir_ / (GetParam() == "ninja" ? ".ninja_log" : "page.d"));
        fs::remove(dir_ / ".ninja_deps");
        fs::remove(dir_ / "page.html");
    }
}

std::string tool_name(const testing::TestParamInfo<std::string>& info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(examples, odd_names, testing::Values("ninja", "make"), tool_name);

}  // namespace
