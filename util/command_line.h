// The command line every program reads before its positional arguments, the
// GNU way: long options only, "--" ends them, and an unknown one is a usage
// error. Help and version are answered here; the options of a program's own
// are read by the program, through kel_program_options.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "front_end_texts.h"

// What one program accepts and says about itself.
struct kel_program {
    const char* name;          // its own name, for the version line
    const char* usage_format;  // the usage line, with %s for argv[0]
    const char* summary;       // one line on what it does
};

// A usage error of an option: its text, filled with the program's name and
// then the option's.
struct kel_usage_error {
    kel_front_end_text text;
    const char* option;
};

// What reading one option came to: the arguments it took, its own and the
// value after it; none when it is not one of the program's.
struct kel_option_taken {
    unsigned arguments = 0;
    std::optional<kel_usage_error> error;
};

// The options of a program's own, beside help and version.
class kel_program_options {
public:
    // Their lines of --help.
    virtual const char* help() const = 0;
    // Reads option; next is the argument after it, or null at the end of
    // the command line.
    virtual kel_option_taken read(std::string_view option, const char* next) = 0;
    // Once every option is read: options that do not go together.
    virtual std::optional<kel_usage_error> check() const { return std::nullopt; }

protected:
    ~kel_program_options() = default;
};

struct kel_command_line {
    std::vector<const char*> arguments;  // the positional arguments
};

// Reads the options of argv, those of own as well when given. Returns
// nothing when the program is to exit at once with exit_status: after
// --help or --version (written on standard output, status 0) or a usage
// error (the reason on standard error, the usage line on standard output,
// status 1).
std::optional<kel_command_line> kel_read_command_line(int argc, char** argv, const kel_program& program,
                                                      int& exit_status, kel_program_options* own = nullptr);

// Writes the program's usage line on standard output.
void kel_print_usage(const kel_program& program, const char* argv0);
