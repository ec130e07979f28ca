/*
 * Splits a command line into leading options and positional arguments. Help and version are
 * answered at once, and any other option is offered to own, which says how many arguments it took.
 * Once all is read, own checks its options against each other. Every early exit sets exit_status
 * and returns nothing; on success exit_status is left untouched.
 */
#include "command_line.h"

#include <cstdio>
#include <string_view>

#ifndef KELMORA_VERSION
#error "KELMORA_VERSION is set by the build"
#endif

namespace {

constexpr const char* common_options =
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n";

void print_help(const kel_program& program, const char* argv0, const kel_program_options* own) {
    kel_print_usage(program, argv0);
    std::printf("%s\n\nOptions, before the arguments (-- ends them):\n%s%s", program.summary,
                own != nullptr ? own->help() : "", common_options);
}

// Each usage error's text names the program, then the option.
int usage_error(const kel_program& program, const char* argv0, const kel_usage_error& error) {
    std::fprintf(stderr, kel_front_end_text_at(error.text), program.name, error.option);
    kel_print_usage(program, argv0);
    return 1;
}

// An argument that is an option rather than a path: "-" alone names a path.
bool is_option(const char* argument) { return argument[0] == '-' && argument[1] != '\0'; }

}  // namespace

void kel_print_usage(const kel_program& program, const char* argv0) {
    // The usage line is itself the printf format, so it may hold one "%s" and any other percent
    // sign must be doubled.
    std::printf(program.usage_format, argv0);
    std::fflush(stdout);
}

std::optional<kel_command_line> kel_read_command_line(int argc, char** argv, const kel_program& program,
                                                      int& exit_status, kel_program_options* own) {
    kel_command_line line;
    // With argc 0 there is no argv[0] to print, so the program's name stands in.
    const char* argv0 = argc > 0 ? argv[0] : program.name;
    int i = 1;
    // Stops at the first argument that is not an option, so in "prog page --help" the "--help" is
    // positional.
    while (i < argc && is_option(argv[i])) {
        const std::string_view option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option == "--help") {
            print_help(program, argv0, own);
            exit_status = 0;
            return std::nullopt;
        }
        if (option == "--version") {
            std::printf("%s (Kelmora) %s\n", program.name, KELMORA_VERSION);
            exit_status = 0;
            return std::nullopt;
        }
        const kel_option_taken taken = own != nullptr ? own->read(option, i + 1 < argc ? argv[i + 1] : nullptr)
                                                      : kel_option_taken{};
        // Looked at before the count, since an error that comes with a count of 0 would otherwise
        // be reported as an unknown option.
        if (taken.error) {
            exit_status = usage_error(program, argv0, *taken.error);
            return std::nullopt;
        }
        if (taken.arguments == 0) {
            exit_status = usage_error(program, argv0, {kel_front_end_text::unknown_option, argv[i]});
            return std::nullopt;
        }
        // An option with a value counts 2, which steps over both.
        i += static_cast<int>(taken.arguments);
    }
    for (; i < argc; ++i) line.arguments.push_back(argv[i]);
    if (own != nullptr) {
        if (const std::optional<kel_usage_error> error = own->check()) {
            exit_status = usage_error(program, argv0, *error);
            return std::nullopt;
        }
    }
    return line;
}
