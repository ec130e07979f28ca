// The minifier on several threads against the plain one in
// jsmin_reference.cpp: every byte written, the failure's message and how far
// into the source it stopped must agree, whatever the chunks, the notes and
// the number of workers, for generated sources, random bytes and real
// libraries. Tiny chunks put a chunk's start inside every kind of text: a
// comment, a string, a regular expression, white space, a failure.
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jsmin_parallel.h"
#include "jsmin_reference.h"
#include "scratch_dir.h"
#include "unique_fd.h"

namespace {

namespace fs = std::filesystem;

struct parallel_case {
    std::size_t chunk;
    std::size_t note_every;
    unsigned workers;
};

const std::vector<parallel_case> small_cases = {
    {64, 8, 1}, {97, 13, 3}, {257, 31, 2}, {1024, 100, 4}, {4096, 1024, 7},
};

reference_result minify_in_parallel(const scratch_dir& dir, const std::string& source, const parallel_case& c) {
    dir.write("in.js", source);
    std::string output;
    block_sink to(output);
    const unique_fd in(::open((dir / "in.js").c_str(), O_RDONLY));
    if (!in) throw std::runtime_error("cannot open the source");
    jsmin_parallel_sizes sizes;
    sizes.chunk = c.chunk;
    sizes.note_every = c.note_every;
    sizes.workers = c.workers;
    sizes.blocks = {std::max<std::size_t>(c.chunk / 4, 16), 33};
    sizes.true_blocks = {std::max<std::size_t>(c.chunk / 8, 7), 17};
    int read_error = 0;
    const jsmin_outcome outcome = jsmin_in_parallel(in.get(), source.size(), to, read_error, sizes);
    if (read_error != 0) throw std::runtime_error("a read failed");
    return {output, outcome.message != nullptr ? outcome.message : "", outcome.consumed};
}

void expect_agreement(const std::string& source, const std::vector<parallel_case>& cases, const std::string& name) {
    const scratch_dir dir;
    const reference_result plain = jsmin_reference(source);
    for (const parallel_case& c : cases) {
        const reference_result parallel = minify_in_parallel(dir, source, c);
        EXPECT_EQ(parallel.output, plain.output)
            << name << ", chunks of " << c.chunk << ", notes every " << c.note_every << ", " << c.workers << " workers";
        EXPECT_EQ(parallel.message, plain.message) << name << ", chunks of " << c.chunk;
        EXPECT_EQ(parallel.consumed, plain.consumed) << name << ", chunks of " << c.chunk;
    }
}

// Statements of every kind the method meets, comments and literals that
// run over many lines included, so that chunks start inside each of them.
const std::vector<std::string> statements = {
    "var a = b + +c - -d / e * f;\n",
    "// a line comment with 'quotes' and /slashes/\n",
    "/* a block comment\n * over lines, with \"quotes\" and /* and // inside\n */\n",
    "x = 'a string with \\' and \" and /* and // inside';\n",
    "y = \"another \\\" string\";\n",
    "z = `a template\nover two lines with ${a} and // inside`;\n",
    "if (/^[a-z\\/]+\\d*$/gi.test(s)) { return s.replace(/\\s+/g, ' '); }\n",
    "r = a / b / c; q = (x) / 2;\n",
    "\r\n\t  \n\n",
    "function f(a, b) {\n    return a++ + ++b;\n}\n",
    "o = { k: [1, 2, 3], 'q': /]/ };\n",
    "\xc3\xa9t\xc3\xa9 = '\xe2\x82\xac';\n",
};

std::string generated_program(std::mt19937& random, std::size_t bytes) {
    std::uniform_int_distribution<std::size_t> pick(0, statements.size() - 1);
    std::string source;
    while (source.size() < bytes) source += statements[pick(random)];
    return source;
}

TEST(jsmin_parallel, generated_programs_agree_with_the_plain_method) {
    std::mt19937 random(20270104);
    for (int i = 0; i < 60; ++i) {
        const std::string source = generated_program(random, 2000 + 500 * static_cast<std::size_t>(i));
        expect_agreement(source, small_cases, "generated program " + std::to_string(i));
        if (HasFailure()) return;
    }
}

TEST(jsmin_parallel, failures_agree_with_the_plain_method_wherever_they_fall) {
    // A program cut inside a comment, a string, a template or a regular
    // expression, or given a stray quote, which fail at the end of the
    // input, or a regular expression followed by a slash, which fails where
    // it stands: the one pass's failure, its message, its output before it
    // and the bytes it took in. A worker whose chunk holds such a failure
    // starts again past it.
    std::mt19937 random(4);
    const std::string program = generated_program(random, 6000);
    for (const std::string breaker :
         {"/* never closed", "'never closed\n", "x = /[never closed/\n", "`never closed", "s = \"\\\n", "x = /a//\n"}) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{700}, std::size_t{3001}, program.size()}) {
            const std::string source = program.substr(0, at) + breaker + program.substr(at);
            expect_agreement(source, small_cases, "broken at " + std::to_string(at) + " by " + breaker);
            if (HasFailure()) return;
        }
    }
}

TEST(jsmin_parallel, random_bytes_agree_with_the_plain_method) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 40; ++i) {
        std::string source(1500 + 100 * static_cast<std::size_t>(i), '\0');
        for (char& c : source) c = static_cast<char>(byte(random));
        expect_agreement(source, {{64, 8, 2}, {300, 40, 3}}, "random bytes " + std::to_string(i));
        if (HasFailure()) return;
    }
}

TEST(jsmin_parallel, real_libraries_agree_with_the_plain_method) {
    const fs::path modules = JSREAL_MODULES_DIR;
    ASSERT_TRUE(fs::is_directory(modules)) << modules << " is missing (run npm ci in tests/jsreal)";
    // The libraries one after another, as a bundle holds them, with the
    // chunk sizes minify-js uses as well as small ones.
    std::string bundle;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(modules))
        if (entry.is_regular_file() && entry.path().extension() == ".js") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string text = read_file(file);
        const std::string alone = jsmin_reference(text).message;
        if (alone.empty()) bundle += text + "\n";  // a library the method fails on would end the bundle there
        if (bundle.size() > (std::size_t{3} << 20)) break;
    }
    ASSERT_GT(bundle.size(), std::size_t{1} << 20);
    expect_agreement(bundle, {{4096, 512, 3}, {65536, 1024, 7}, {jsmin_parallel_sizes{}.chunk, 1024, 7}},
                     "the libraries' bundle");
}

}  // namespace
