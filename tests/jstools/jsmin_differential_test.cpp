// The fast minifier against the plain one in jsmin_reference.cpp: every
// byte written, the failure's message and how far into the source it
// stopped must agree, for real libraries and generated sources, with read
// and write blocks of many sizes so that every kind of text meets a refill
// and a flush.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "file_ptr.h"
#include "jsmin.h"
#include "jsmin_reference.h"
#include "memory_files.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The fast minifier's result in the reference's terms.
reference_result minify_fast(std::string_view source, const jsmin_buffer_sizes& sizes) {
    file_ptr in{::fmemopen(const_cast<char*>(source.data()), source.size(), "r")};
    if (source.empty()) in.reset(std::tmpfile());  // fmemopen refuses an empty buffer
    if (!in) throw std::runtime_error("cannot open the source");
    memory_output out;
    block_source from(in.get());
    block_sink to(out.get());
    const jsmin_outcome outcome = jsmin_blocks(from, to, sizes);
    return {out.take(), outcome.message != nullptr ? outcome.message : "", outcome.consumed};
}

// Where the two first differ, for a readable failure.
std::string first_difference(const reference_result& fast, const reference_result& plain) {
    const std::size_t limit = std::min(fast.output.size(), plain.output.size());
    std::size_t i = 0;
    while (i < limit && fast.output[i] == plain.output[i]) ++i;
    const std::size_t from = i < 40 ? 0 : i - 40;
    return "outputs part at byte " + std::to_string(i) + ": fast " +
           testing::PrintToString(fast.output.substr(from, 80)) + " plain " +
           testing::PrintToString(plain.output.substr(from, 80)) + "; messages " +
           testing::PrintToString(fast.message) + " / " + testing::PrintToString(plain.message) + "; consumed " +
           std::to_string(fast.consumed) + " / " + std::to_string(plain.consumed);
}

bool agree(const reference_result& a, const reference_result& b) {
    return a.output == b.output && a.message == b.message && a.consumed == b.consumed;
}

void expect_agreement(std::string_view source, const std::vector<jsmin_buffer_sizes>& all_sizes,
                      const std::string& name) {
    const reference_result plain = jsmin_reference(source);
    for (const jsmin_buffer_sizes& sizes : all_sizes) {
        const reference_result fast = minify_fast(source, sizes);
        EXPECT_TRUE(agree(fast, plain)) << name << " with reads of " << sizes.read << " and writes of " << sizes.write
                                        << ": " << first_difference(fast, plain);
    }
}

const std::vector<jsmin_buffer_sizes> block_sizes = {
    {}, {4093, 509}, {64, 64}, {33, 31}, {32, 17}, {31, 1}, {7, 3}, {2, 2}, {1, 1},
};

// ---- generated sources ----

// Pieces chosen to meet every rule of the method and every fast path:
// white of all kinds, comments, the three quotes and escapes, regular
// expressions and their sets, operators, identifier bytes above 126, control
// bytes, and long plain and white runs that cross a window or a block.
const std::vector<std::string> pieces = {
    "a",
    "b9",
    "_$",
    "\\",
    "\xff",
    "\x7f",
    "\xc3\xa9",
    "return",
    "x.y",
    "f(a)",
    "}",
    "]",
    ")",
    "{",
    "[",
    "(",
    ";",
    ",",
    "=",
    ":",
    "!",
    "~",
    "?",
    "&",
    "|",
    ".",
    "<",
    ">",
    "@",
    "#",
    "+",
    "-",
    "*",
    "/",
    "++",
    "--",
    " ",
    "  ",
    "\t",
    "\n",
    "\n\n",
    "\r",
    "\r\n",
    "\x0b",
    "\x01",
    std::string(1, '\0'),
    "\x1f",
    "//",
    "/*",
    "*/",
    "// c\n",
    "/* c */",
    "/* * / */",
    "/**/",
    "'",
    "\"",
    "`",
    "'s'",
    "\"d\"",
    "`t\n`",
    "'\\''",
    "\"\\\"\"",
    "'\\\\'",
    "`${a}`",
    "x=/re/g",
    "(/[/]\\//)",
    "=/a[\\]]b/",
    "/[",
    "]/",
    "\xef\xbb\xbf",
    "\xef",
    std::string(40, 'q'),
    std::string(70, ' '),
    std::string(33, '\n'),
    "a + +b",
    "a - -b",
    "a / /r/",
    "x * /r/",
    std::string(20, 'z') + "  " + std::string(20, 'y'),
};

std::string generated_source(std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> count(0, 120);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string source;
    for (std::size_t n = count(random); n > 0; --n) source += pieces[pick(random)];
    return source;
}

TEST(jsmin_differential, generated_sources_agree_with_the_plain_method) {
    std::mt19937 random(20261220);
    for (int i = 0; i < 3000; ++i) {
        const std::string source = generated_source(random);
        expect_agreement(source, block_sizes,
                         "generated source " + std::to_string(i) + " " + testing::PrintToString(source));
        if (HasFailure()) return;
    }
}

TEST(jsmin_differential, random_bytes_agree_with_the_plain_method) {
    // Bytes with no structure at all still take every path, failures included.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(0, 300);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 1500; ++i) {
        std::string source(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : source) c = static_cast<char>(byte(random));
        expect_agreement(source, {{}, {5, 3}, {1, 1}}, "random bytes " + std::to_string(i));
        if (HasFailure()) return;
    }
}

// ---- real libraries ----

const fs::path modules_dir = JSREAL_MODULES_DIR;

std::vector<fs::path> library_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(modules_dir)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".js" || ext == ".mjs" || ext == ".cjs")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(jsmin_differential, real_libraries_agree_with_the_plain_method) {
    ASSERT_TRUE(fs::is_directory(modules_dir))
        << modules_dir
        << " is missing (apt-get install npm, then run npm ci in tests/jsreal, as tests/run-all.sh does)";
    const std::vector<fs::path> files = library_files();
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        const std::string source = read_file(file);
        // One-byte blocks only where they stay quick.
        std::vector<jsmin_buffer_sizes> sizes = {{}, {4093, 509}, {64, 33}};
        if (source.size() < 20000) sizes.push_back({1, 1});
        expect_agreement(source, sizes, file.string());
    }
}

// The same run over file descriptors, as minify-js reads and writes.
TEST(jsmin_differential, file_descriptors_carry_the_same_bytes) {
    const scratch_dir dir;
    std::mt19937 random(99);
    std::string source;
    while (source.size() < 600000) source += generated_source(random) + ";\n";
    dir.write("in.js", source);
    const reference_result plain = jsmin_reference(source);
    for (const jsmin_buffer_sizes& sizes : std::vector<jsmin_buffer_sizes>{{}, {1000, 777}}) {
        file_ptr in{std::fopen((dir / "in.js").c_str(), "r")};
        file_ptr out{std::fopen((dir / "out.js").c_str(), "w")};
        ASSERT_TRUE(in && out);
        block_source from(fileno(in.get()));
        block_sink to(fileno(out.get()));
        const jsmin_outcome outcome = jsmin_blocks(from, to, sizes);
        ASSERT_TRUE(close_file(out));
        const reference_result fast{read_file(dir / "out.js"), outcome.message != nullptr ? outcome.message : "",
                                    outcome.consumed};
        EXPECT_TRUE(agree(fast, plain)) << first_difference(fast, plain);
    }
}

}  // namespace
