// compose-page: composes one template file into one output file.
#include <cstdio>
#include <new>

#include "kelcommands.h"
#include "standard_descriptors.h"
#include "tape.h"

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 255;
    if (argc != 3) {
        std::printf("usage: %s source-file destination-file\n", argv[0]);
        return 1;
    }
    try {
        return kel_compose_page(argv[1], argv[2]) == 0 ? 0 : 255;
    } catch (const kel_out_of_memory_reported&) {
        return 255;
    } catch (const std::bad_alloc&) {
        std::fputs("compose-page: out of memory\n", stderr);
        return 255;
    }
}
