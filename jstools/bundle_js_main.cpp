// bundle-js: concatenates, in name order, the files of one directory that
// carry one extension into one bundle.
#include <cstdio>
#include <exception>
#include <new>
#include <optional>

#include "command_line.h"
#include "jsbundle.h"
#include "standard_descriptors.h"

namespace {

constexpr kel_program bundle_js_program = {
    "bundle-js",
    "usage: %s bundle.js source_directory/ .js\n",
    "Concatenates, in name order, the files of source_directory/ that end in the extension into bundle.js.",
};

int bundle_js_main(int argc, char** argv) {
    int status = 0;
    const std::optional<kel_command_line> line = kel_read_command_line(argc, argv, bundle_js_program, status);
    // No line means there is nothing to run; the exit status is then what status holds after the
    // call.
    if (!line) return status;
    const auto& arguments = line->arguments;
    if (arguments.size() != 3) {
        kel_print_usage(bundle_js_program, argv[0]);
        return 1;
    }
    return bundle_js(arguments[0], arguments[1], arguments[2]);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before any file is opened: the system hands out the lowest free descriptor, so with 2
    // closed, a bundle could take it and receive the error messages.
    if (!open_standard_descriptors()) return 1;
    try {
        return bundle_js_main(argc, argv);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler must come first. Its fixed text
        // needs no formatting.
        std::fputs("bundle-js: out of memory\n", stderr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bundle-js: could not go on: %s\n", failure.what());
    }
    return 1;
}
