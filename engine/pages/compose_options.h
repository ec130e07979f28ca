// compose-dir's and compose-page's options, read from the command line into
// one struct that the run, the directory composer, the watch and the
// preview each take whole: an option is read in one place and reaches every
// part that needs it without passing through the others' signatures.
#pragma once

#include <optional>
#include <string>

#include "command_line.h"
#include "diagnostics.h"

// Whether the pages of a run share the context's variable table, as the
// language has it, or each starts from an empty one, as a page composed alone.
enum class kel_page_tables { shared, isolated };

class kel_page_lines;

// Which of the two composing programs reads its command line.
enum class kel_composer { page, dir };

struct kel_compose_options {
    // The pages: for compose-dir two prefixes, taken as they are, and the
    // pages' extension; for compose-page two paths.
    std::string source;
    std::string destination;
    std::string extension = ".html";
    kel_page_tables tables = kel_page_tables::shared;
    unsigned jobs = 1;  // pages composed at once: with isolated tables only

    // What is said of them.
    bool where = false;   // places on diagnostics, and warnings
    bool strict = false;  // a failure or any diagnostic fails the run
    kel_report_form form = kel_report_form::text;
    std::optional<std::string> deps;  // the dependency file to write
    // Whether diagnostics and the pages' report lines show places: a strict
    // run fails on what a located one warns of, so it must see it.
    bool locating() const { return where || strict; }

    // compose-dir's watch, and its preview at an address (empty: the
    // default one), which the front end reads.
    bool watch = false;
    std::optional<std::string> serve;
    // Whether a watch's compositions after its first write the line of
    // every page, or only of those that failed or wrote a report.
    bool every_page = false;
    // The watch's, shared by every copy of the options: whether its
    // composition leaves lines out now, and who is told of them (page_report.h).
    kel_page_lines* page_lines = nullptr;

    // The program, for its own messages, and its status for a failure.
    const char* program = "compose-dir";
    int failure_status = 1;
};

// Reads the command line of the composer which, described by program.
// Returns nothing when the program is to exit at once with exit_status:
// after --help or --version (status 0), or a usage error, whose reason is on
// standard error and usage line on standard output (status 1).
std::optional<kel_compose_options> kel_read_compose_options(int argc, char** argv, const kel_program& program,
                                                            kel_composer which, int& exit_status);
