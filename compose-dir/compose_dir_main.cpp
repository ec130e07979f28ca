// compose-dir: composes every template of a directory into a destination directory.
#include <cstdio>
#include <new>

#include "kelcommands.h"
#include "standard_descriptors.h"
#include "tape.h"

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 1;
    if (argc != 3 && argc != 4) {
        std::printf("usage: %s source-dir/ destination-dir/ [destination .extension=.html]\n", argv[0]);
        return 1;
    }
    try {
        return kel_compose_dir(argv[1], argv[2], argc == 4 ? argv[3] : ".html") == 0 ? 0 : 1;
    } catch (const kel_out_of_memory_reported&) {
        return 255;
    } catch (const std::bad_alloc&) {
        std::fputs("compose-dir: out of memory\n", stderr);
        return 255;
    }
}
