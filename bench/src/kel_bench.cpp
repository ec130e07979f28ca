/*
 * Picks one benchmark function by the first command-line word together with the exact argument
 * count, and returns that function's result as the exit status. A known command with the wrong
 * number of arguments matches no test and ends at the usage text, as an unknown one does. Numbers
 * go through atoi, atoll or atol, so a word without leading digits arrives as 0.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench.h"

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    // argc counts the program and command too: "text FILE BYTES blocks" makes 5. Any last word but
    // "blocks" means no blocks.
    if (command == "text" && argc == 5)
        return generate_text(argv[2], std::atoll(argv[3]), std::string_view(argv[4]) == "blocks");
    if (command == "site" && argc == 4) return generate_site(argv[2], std::atoi(argv[3]));
    if (command == "variables" && argc == 3) return time_variables(argv[2]);
    if (command == "write-pages" && argc == 4) return time_writing_pages(argv[2], argv[3]);
    if (command == "copy-pages" && argc == 4) return time_copying_pages(argv[2], argv[3]);
    if (command == "copy-pages-at-once" && argc == 5)
        return time_copying_pages_at_once(argv[2], argv[3], static_cast<unsigned>(std::atoi(argv[4])));
    if (command == "rebuild-pages-at-once" && argc == 5)
        return time_rebuilding_pages_at_once(argv[2], argv[3], static_cast<unsigned>(std::atoi(argv[4])));
    if (command == "blog" && argc == 4) return generate_blog(argv[2], std::atoi(argv[3]));
    // Must be tested before the plain form: "watch --rename F P 3" also has argc 6, and would
    // there take "--rename" as the saved file.
    if (command == "watch" && argc >= 3 && std::string_view(argv[2]) == "--rename" && (argc == 6 || argc == 7))
        return time_watch("rename", argv[3], argv[4], std::atoi(argv[5]), argc == 7 ? argv[6] : "");
    if (command == "watch" && (argc == 5 || argc == 6))
        return time_watch("append", argv[2], argv[3], std::atoi(argv[4]), argc == 6 ? argv[5] : "");
    if (command == "scale-site" && argc == 4) return generate_scale_site(argv[2], std::atol(argv[3]));
    if (command == "rebuild-pages" && argc == 6) return time_rebuilding_pages(argv[2], argv[3], argv[4], argv[5]);
    // Each usage line's %s takes its own argv[0], so a line added needs one more argument.
    std::fprintf(stderr,
                 "usage: %s text FILE BYTES plain|blocks\n"
                 "       %s site DIR PAGES\n"
                 "       %s variables SIZE,SIZE,...\n"
                 "       %s write-pages FROM_DIR TO_DIR\n"
                 "       %s copy-pages FROM_DIR TO_DIR\n"
                 "       %s copy-pages-at-once FROM_DIR TO_DIR JOBS\n"
                 "       %s rebuild-pages-at-once FROM_DIR TO_DIR JOBS\n"
                 "       %s blog DIR PAGES\n"
                 "       %s watch [--rename] SAVED_FILE PAGES_DIR COUNT [PAGE|@NAMES_FILE]\n"
                 "       %s scale-site DIR PAGES\n"
                 "       %s rebuild-pages fresh|in-place|o-trunc|ftruncate|ftruncate-1|rename-random|rename-fixed"
                 " memory|sources FROM_DIR TO_DIR\n",
                 argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0]);
    return 2;
}
