// minify-js: removes comments and needless white space from one JavaScript file.
#include <cstdio>

#include "jsmin.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 1;
    if (argc < 3) {
        std::printf("usage: %s source.js output.min.js\n", argv[0]);
        return 1;
    }
    // Arguments past the second are ignored.
    return minify_js(argv[1], argv[2]);
}
