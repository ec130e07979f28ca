// minify-js: removes comments and needless white space from one JavaScript file.
#include <cstdio>
#include <exception>
#include <new>
#include <optional>

#include "command_line.h"
#include "jsmin.h"
#include "standard_descriptors.h"

namespace {

constexpr kel_program minify_js_program = {
    "minify-js",
    "usage: %s source.js output.min.js\n",
    "Removes comments and needless white space from source.js into output.min.js.",
};

int minify_js_main(int argc, char** argv) {
    int status = 0;
    const std::optional<kel_command_line> line = kel_read_command_line(argc, argv, minify_js_program, status);
    // An empty result means the run ends here, and status already holds the exit code that the
    // reader of the command line chose.
    if (!line) return status;
    if (line->arguments.size() < 2) {
        kel_print_usage(minify_js_program, argv[0]);
        return 1;
    }
    // Arguments past the second are ignored.
    return minify_js(line->arguments[0], line->arguments[1]);
}

}  // namespace

int main(int argc, char** argv) {
    // This comes before any file is opened: open gives out the lowest free descriptor number, so
    // with standard error closed, a file could take number 2 and receive the messages.
    if (!open_standard_descriptors()) return 1;
    try {
        return minify_js_main(argc, argv);
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take this case
        // too.
        std::fputs("minify-js: out of memory\n", stderr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "minify-js: could not go on: %s\n", failure.what());
    }
    return 1;
}
