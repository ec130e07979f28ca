// All four programs started with descriptor 0, 1 or 2 closed, as `2>&-`
// leaves them: the first file a program opens must not take the free
// number, or diagnostics meant for standard error land in it, and a
// template or part that names the descriptor reads the program's own files.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// One program's run: the files it starts from, its arguments, and what it
// must leave behind whichever descriptor is closed. The files may name the
// closed descriptor through /proc/self/fd, which must then be the empty
// /dev/null and not one of the program's own files.
struct descriptor_case {
    std::string name;
    fs::path program;
    std::function<void(const scratch_dir&, int closed)> prepare;
    std::vector<std::string> args;
    std::string output;           // the file written, relative to the run's directory
    std::string expected_output;  // its exact bytes
    std::string expected_err;     // standard error, when it is open
    int expected_status = 0;
};

std::string closed_descriptor_path(int closed) { return "/proc/self/fd/" + std::to_string(closed); }

// A template that includes the closed descriptor and uses an unknown
// command, so that it writes a diagnostic while its page is open.
void write_template(const scratch_dir& dir, int closed) {
    dir.write("src/p.kel", "A<@?i " + closed_descriptor_path(closed) + "@>B<@?x@>C\n");
}

const std::string unknown_command_diagnostic = "[tape] kel_command_processor: unknown command x (dec: 120)\n";
const std::string composed_page = "A B\nKelmora unknown command x\nC ";

std::vector<descriptor_case> cases() {
    return {
        {"minify_js",
         MINIFY_JS_PROGRAM,
         [](const scratch_dir& dir, int) { dir.write("bad.js", "var a = 1; /* never closed\n"); },
         {"bad.js", "out/bad.min.js"},
         "out/bad.min.js",
         "\nvar a=1",
         "JSMIN Error: Unterminated comment.\n",
         1},
        {"bundle_js",
         BUNDLE_JS_PROGRAM,
         [](const scratch_dir& dir, int closed) {
             dir.write("src/a.js", "a\n");
             fs::create_symlink(closed_descriptor_path(closed), dir / "src/in.js");
         },
         {"out/b.js", "src/", ".js"},
         "out/b.js",
         "\n/* src/a.js */\na\n\n/* src/in.js */\n",
         "[jsbundle] bundling file a.js\n[jsbundle] bundling file in.js\n",
         0},
        {"compose_page",
         COMPOSE_PAGE_PROGRAM,
         write_template,
         {"src/p.kel", "out/p.html"},
         "out/p.html",
         composed_page,
         unknown_command_diagnostic,
         0},
        {"compose_dir",
         COMPOSE_DIR_PROGRAM,
         write_template,
         {"src/", "out/"},
         "out/p.html",
         composed_page,
         "[compose-all-in-dir] src/p.kel -> out/p.html " + unknown_command_diagnostic + "SUCCESS!\n",
         0},
    };
}

TEST(standard_descriptors, a_closed_one_is_never_an_output_file_nor_read_as_one) {
    for (const descriptor_case& c : cases()) {
        for (const int closed : {0, 1, 2}) {
            SCOPED_TRACE(c.name + " with descriptor " + std::to_string(closed) + " closed");
            const scratch_dir dir;
            c.prepare(dir, closed);
            const program_result r = run_program_with_closed(closed, c.program, c.args, dir.path());
            EXPECT_EQ(r.status, c.expected_status);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, closed == 2 ? "" : c.expected_err);
            EXPECT_EQ(read_file(dir / c.output), c.expected_output);
        }
    }
}

TEST(standard_descriptors, all_open_gives_the_same_run) {
    // The reference for the cases above: the expectations hold for a plain
    // run too, so that a difference above comes from the closed descriptor.
    // The files name descriptor 0, which is an empty pipe here.
    for (const descriptor_case& c : cases()) {
        SCOPED_TRACE(c.name);
        const scratch_dir dir;
        c.prepare(dir, 0);
        const program_result r = run_program(c.program, c.args, dir.path());
        EXPECT_EQ(r.status, c.expected_status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.expected_err);
        EXPECT_EQ(read_file(dir / c.output), c.expected_output);
    }
}

}  // namespace
