#include "command_line.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "front_end_texts.h"

#ifndef KELMORA_VERSION
#error "KELMORA_VERSION is set by the build"
#endif

namespace {

constexpr const char* composer_options =
    "  --where      put the file, line and column before every diagnostic, and warn\n"
    "               about mistakes that lose text without a word\n"
    "  --diagnostics-format=FORMAT\n"
    "               text (the default) or json: as --where, and each located\n"
    "               diagnostic and warning is one JSON object a line, with its\n"
    "               file, line, column, severity, message and notes\n"
    "  --strict     as --where, and exit with status 1 when a page failed or a\n"
    "               diagnostic or warning was written; a loop that seems endless\n"
    "               is stopped and fails its page\n"
    "  --deps FILE  write FILE, the files each page was composed from, for make and\n"
    "               ninja (deps = gcc)\n";

constexpr const char* page_run_options =
    "  --isolated   compose every page from an empty table of variables, as\n"
    "               compose-page composes it alone: no page sees what another set\n"
    "  --jobs N     with --isolated, compose N pages at once (default: one per\n"
    "               core); the reports still come in the listing's order\n"
    "  --watch      compose every page, then stay and compose again, at once, the\n"
    "               pages that a change of a file can change, until Ctrl-C\n"
    "  --serve[=[ADDRESS:]PORT]\n"
    "               as --watch and --where, and serve destination-dir/ over HTTP\n"
    "               on ADDRESS:PORT (default 127.0.0.1:8080, or the next free\n"
    "               port): a browser tab reloads when its page is composed again\n";

// The form named by --diagnostics-format: true for json, false for text.
std::optional<bool> json_form(std::string_view text) {
    if (text == "json") return true;
    if (text == "text") return false;
    return std::nullopt;
}

// The number of --jobs: digits alone, from 1 to a bound far above any machine's cores.
std::optional<unsigned> job_count(std::string_view text) {
    constexpr unsigned most_jobs = 4096;
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + static_cast<unsigned>(c - '0');
    }
    if (count == 0 || count > most_jobs) return std::nullopt;
    return count;
}

constexpr const char* common_options =
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n";

void print_help(const kel_program& program, const char* argv0) {
    kel_print_usage(program, argv0);
    std::printf("%s\n\nOptions, before the arguments (-- ends them):\n%s%s%s", program.summary,
                program.composes ? composer_options : "", program.composes_pages ? page_run_options : "",
                common_options);
}

// Each usage error's text names the program, then the option.
int usage_error(const kel_program& program, const char* argv0, kel_front_end_text error, const char* option) {
    std::fprintf(stderr, kel_front_end_text_at(error), program.name, option);
    kel_print_usage(program, argv0);
    return 1;
}

// An argument that is an option rather than a path: "-" alone names a path.
bool is_option(const char* argument) { return argument[0] == '-' && argument[1] != '\0'; }

}  // namespace

void kel_print_usage(const kel_program& program, const char* argv0) {
    std::printf(program.usage_format, argv0);
    std::fflush(stdout);
}

std::optional<kel_command_line> kel_read_command_line(int argc, char** argv, const kel_program& program,
                                                      int& exit_status) {
    kel_command_line line;
    const char* argv0 = argc > 0 ? argv[0] : program.name;
    int i = 1;
    for (; i < argc && is_option(argv[i]); ++i) {
        const std::string_view option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option == "--help") {
            print_help(program, argv0);
            exit_status = 0;
            return std::nullopt;
        }
        if (option == "--version") {
            std::printf("%s (Kelmora) %s\n", program.name, KELMORA_VERSION);
            exit_status = 0;
            return std::nullopt;
        }
        if (program.composes && option == "--where") {
            line.where = true;
        } else if (program.composes &&
                   (option == "--diagnostics-format" || option.starts_with("--diagnostics-format="))) {
            const bool joined = option != "--diagnostics-format";
            const std::optional<bool> json = joined         ? json_form(option.substr(21))
                                             : i + 1 < argc ? json_form(argv[++i])
                                                            : std::nullopt;
            if (!json) {
                exit_status = usage_error(program, argv0, kel_front_end_text::option_needs_form,
                                          "--diagnostics-format");
                return std::nullopt;
            }
            line.json_diagnostics = *json;
            // Only located reports are written as JSON.
            if (*json) line.where = true;
        } else if (program.composes && option == "--strict") {
            line.strict = true;
        } else if (program.composes_pages && option == "--watch") {
            line.watch = true;
        } else if (program.composes_pages && (option == "--serve" || option.starts_with("--serve="))) {
            line.serve = option == "--serve" ? std::string() : std::string(option.substr(8));
            line.watch = true;
            line.where = true;
        } else if (program.composes_pages && option == "--isolated") {
            line.isolated = true;
        } else if (program.composes_pages && (option == "--jobs" || option.starts_with("--jobs="))) {
            const bool joined = option != "--jobs";
            const std::optional<unsigned> count = joined         ? job_count(option.substr(7))
                                                  : i + 1 < argc ? job_count(argv[++i])
                                                                 : std::nullopt;
            if (!count) {
                exit_status = usage_error(program, argv0, kel_front_end_text::option_needs_job_count, "--jobs");
                return std::nullopt;
            }
            line.jobs = count;
        } else if (program.composes && (option == "--deps" || option.starts_with("--deps="))) {
            const bool joined = option != "--deps";
            if (joined ? option.size() == 7 : i + 1 >= argc) {
                exit_status = usage_error(program, argv0, kel_front_end_text::option_needs_file, "--deps");
                return std::nullopt;
            }
            line.deps = joined ? std::string(option.substr(7)) : std::string(argv[++i]);
        } else {
            exit_status = usage_error(program, argv0, kel_front_end_text::unknown_option, argv[i]);
            return std::nullopt;
        }
    }
    for (; i < argc; ++i) line.arguments.push_back(argv[i]);
    // A watch keeps its pages up to date itself: a build tool has nothing to read.
    if (line.watch && line.deps) {
        exit_status = usage_error(program, argv0, kel_front_end_text::option_not_with_watch, "--deps");
        return std::nullopt;
    }
    return line;
}
