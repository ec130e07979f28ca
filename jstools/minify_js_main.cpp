// minify-js: removes comments and needless white space from one JavaScript file.
#include <optional>

#include "command_line.h"
#include "jsmin.h"
#include "standard_descriptors.h"

namespace {

constexpr kel_program minify_js_program = {
    "minify-js",
    "usage: %s source.js output.min.js\n",
    "Removes comments and needless white space from source.js into output.min.js.",
    false,
};

}  // namespace

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 1;
    int status = 0;
    const std::optional<kel_command_line> line = kel_read_command_line(argc, argv, minify_js_program, status);
    if (!line) return status;
    if (line->arguments.size() < 2) {
        kel_print_usage(minify_js_program, argv[0]);
        return 1;
    }
    // Arguments past the second are ignored.
    return minify_js(line->arguments[0], line->arguments[1]);
}
