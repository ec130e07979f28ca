// bundle-js: concatenates, in name order, the files of one directory that
// carry one extension into one bundle.
#include <cstdio>
#include <new>

#include "jsbundle.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 1;
    if (argc != 4) {
        std::printf("usage: %s bundle.js source_directory/ .js\n", argv[0]);
        return 1;
    }
    try {
        return bundle_js(argv[1], argv[2], argv[3]);
    } catch (const std::bad_alloc&) {
        std::fputs("bundle-js: out of memory\n", stderr);
        return 1;
    }
}
