// bundle-js run as a program over inputs that code makes better than a case
// file could hold: parts of megabytes whose every byte shows, and thousands
// of parts. Its other runs, and minify-js's, are in tests/cases/.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path bundle_js_program = BUNDLE_JS_PROGRAM;

// What a run shows on its standard streams, compared in one assertion.
struct outcome {
    std::string out;
    std::string err;
    int status = 0;
    bool operator==(const outcome&) const = default;
};

void PrintTo(const outcome& o, std::ostream* os) {
    *os << "status " << o.status << ", stdout " << testing::PrintToString(o.out) << ", stderr "
        << testing::PrintToString(o.err);
}

outcome run(const fs::path& program, const std::vector<std::string>& args, const scratch_dir& dir) {
    const program_result r = run_program(program, args, dir.path());
    return {r.out, r.err, r.status};
}

// Bytes that a large part is made of: every value, in a pattern that
// shifts, so that a block copied twice or left out shows.
std::string large_part(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 4096 + static_cast<std::size_t>(seed)) & 0xFF);
    return bytes;
}

TEST(bundle_js_program, large_parts_are_copied_whole_beside_small_ones) {
    // Guards the copy of parts larger than the write buffer: their bytes,
    // their place after their header and before the next one.
    const scratch_dir dir;
    const std::string a = large_part(3 * 1024 * 1024 + 17, 1);
    const std::string c = large_part(65536, 2);
    const std::string e = large_part(65535, 3);
    dir.write("src/a.js", a);
    dir.write("src/b.js", "small\n");
    dir.write("src/c.js", c);
    dir.write("src/d.js", "");
    dir.write("src/e.js", e);
    EXPECT_EQ(run(bundle_js_program, {"out/bundle.js", "src/", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file a.js\n[jsbundle] bundling file b.js\n"
                       "[jsbundle] bundling file c.js\n[jsbundle] bundling file d.js\n"
                       "[jsbundle] bundling file e.js\n",
                       0}));
    EXPECT_EQ(read_file(dir / "out/bundle.js"), "\n/* src/a.js */\n" + a +
                                                    "\n/* src/b.js */\nsmall\n\n/* src/c.js */\n" + c +
                                                    "\n/* src/d.js */\n\n/* src/e.js */\n" + e);
}

TEST(bundle_js_program, large_part_to_a_device_that_is_full_fails) {
    // Guards against a write error in the middle of a large part going
    // unreported; it comes after the progress lines.
    const scratch_dir dir;
    dir.write("src/a.js", large_part(1024 * 1024, 4));
    dir.write("src/b.js", "b\n");
    EXPECT_EQ(run(bundle_js_program, {"/dev/full", "src/", ".js"}, dir),
              (outcome{"",
                       "[jsbundle] bundling file a.js\n[jsbundle] bundling file b.js\n"
                       "[jsbundle] bundle_js: could not write /dev/full: No space left on device\n",
                       1}));
}

TEST(bundle_js_program, thousands_of_progress_lines_keep_their_order_with_failures) {
    // Guards against the progress lines, which are written in blocks, being
    // reordered against the failure messages between them.
    const scratch_dir dir;
    std::string err;
    std::string bundle;
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "part-%04d-with-a-longer-name.js", i);
        err += std::string("[jsbundle] bundling file ") + name + "\n";
        if (i % 1000 == 500) {
            fs::create_directories(dir / "src");
            fs::create_symlink("nowhere", dir / "src" / name);
            err += std::string("[jsbundle] bundle_js: cannot open src/") + name +
                   ": No such file or directory; left out\n";
            continue;
        }
        dir.write(std::string("src/") + name, std::to_string(i) + "\n");
        bundle += std::string("\n/* src/") + name + " */\n" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(run(bundle_js_program, {"bundle.js", "src/", ".js"}, dir), (outcome{"", err, 1}));
    EXPECT_EQ(read_file(dir / "bundle.js"), bundle);
}

}  // namespace
