// The options every program takes before its positional arguments, read the
// GNU way: long options only, "--" ends them, and an unknown one is a usage
// error. Help and version are answered here.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What one program accepts and says about itself.
struct kel_program {
    const char* name;             // its own name, for the version line
    const char* usage_format;     // the usage line, with %s for argv[0]
    const char* summary;          // one line on what it does
    bool composes;                // takes --where, --diagnostics-format, --strict and --deps
    bool composes_pages = false;  // takes --isolated: composes many pages in one run
};

struct kel_command_line {
    bool where = false;
    bool json_diagnostics = false;  // --diagnostics-format=json: located reports as JSON lines
    bool strict = false;
    bool isolated = false;               // every page from an empty variable table
    std::optional<unsigned> jobs;        // --jobs N: pages composed at once
    bool watch = false;                  // compose again whenever a file of a page changes
    std::optional<std::string> serve;    // --serve[=[ADDRESS:]PORT]: empty for the default address
    std::optional<std::string> deps;     // --deps FILE
    std::vector<const char*> arguments;  // the positional arguments
};

// Reads the options of argv. Returns nothing when the program is to exit at
// once with exit_status: after --help or --version (written on standard
// output, status 0) or a usage error (the reason on standard error, the
// usage line on standard output, status 1).
std::optional<kel_command_line> kel_read_command_line(int argc, char** argv, const kel_program& program,
                                                      int& exit_status);

// Writes the program's usage line on standard output.
void kel_print_usage(const kel_program& program, const char* argv0);
