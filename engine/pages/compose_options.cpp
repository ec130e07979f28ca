/*
 * Turns the arguments of either composing program into one kel_compose_options. An option reader
 * is handed to the shared command line parser, which gives it one option at a time with the
 * argument after it, and it answers how many arguments it took, that the option is unknown to it,
 * or why it is refused. Page count and tables are settled only after the whole line is read, since
 * they depend on two options that may come in either order. The positional arguments are then
 * counted and stored, and the single-page program gets its own tables and failure status last.
 */
#include "compose_options.h"

#include <algorithm>
#include <string_view>
#include <thread>

namespace {

constexpr const char* composer_help =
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

// Added to the help of the directory composer only, in step with read(), which knows these options
// only there.
constexpr const char* page_run_help =
    "  --isolated   compose every page from an empty table of variables, as\n"
    "               compose-page composes it alone: no page sees what another set\n"
    "  --jobs N     with --isolated, compose N pages at once (default: one per\n"
    "               core); the reports still come in the listing's order\n"
    "  --watch      compose every page, then stay and compose again, at once, the\n"
    "               pages that a change of a file can change, until Ctrl-C; after\n"
    "               the first composition, only the pages that fail or report\n"
    "               anything have a report line\n"
    "  --every-page with --watch, give every page composed again its report line\n"
    "  --serve[=[ADDRESS:]PORT]\n"
    "               as --watch and --where, and serve destination-dir/ over HTTP\n"
    "               on ADDRESS:PORT (default 127.0.0.1:8080, or the next free\n"
    "               port): a browser tab reloads when its page is composed again\n";

// The form named by --diagnostics-format.
std::optional<kel_report_form> report_form(std::string_view text) {
    if (text == "json") return kel_report_form::json;
    if (text == "text") return kel_report_form::text;
    return std::nullopt;
}

// The number of --jobs: digits alone, from 1 to a bound far above any machine's cores.
std::optional<unsigned> job_count(std::string_view text) {
    constexpr unsigned most_jobs = 4096;
    // At most four digits keep the sum below at 9999 or less, so it cannot overflow; "4097" passes
    // here and is refused by the bound after the loop. Leading zeros are allowed: "008" is 8.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + static_cast<unsigned>(c - '0');
    }
    // Zero is caught here rather than by its text, so "0" and "000" are both refused.
    if (count == 0 || count > most_jobs) return std::nullopt;
    return count;
}

kel_option_taken taken(unsigned arguments) { return {arguments, std::nullopt}; }
kel_option_taken refused(kel_front_end_text text, const char* option) { return {0, kel_usage_error{text, option}}; }
// Like a refusal it takes no arguments; the absent error is what tells the two apart.
constexpr kel_option_taken not_ours{0, std::nullopt};

// Every core, when the system can tell how many there are.
unsigned cores() { return std::max(1U, std::thread::hardware_concurrency()); }

// An option's value: joined to it after "=", or the next argument.
struct option_value {
    const char* text = nullptr;  // null when there is none
    unsigned arguments = 1;      // taken with the option
};

// Expects an option that names() has matched, so a longer one has "=" right after the name:
// "--jobs=8" skips 6 + 1 characters and gives "8". The text is read as a C string, so option must
// reach to the end of one. "--jobs=" gives an empty text, not null.
option_value value_of(std::string_view option, std::string_view name, const char* next) {
    if (option.size() > name.size()) return {option.data() + name.size() + 1, 1};
    return next != nullptr ? option_value{next, 2} : option_value{};
}

// Whether option is name, alone or with "=" and its value.
bool names(std::string_view option, std::string_view name) {
    // The "=" is required so that a longer word, such as "--jobsize", is not taken for "--jobs";
    // the size is tested before the character after the name is read.
    return option == name || (option.starts_with(name) && option.size() > name.size() && option[name.size()] == '=');
}

class composer_options final : public kel_program_options {
public:
    // help_ is built from pages_, so pages_ must stay declared before it: members are initialized
    // in the order of their declaration.
    explicit composer_options(kel_composer which)
        : pages_(which == kel_composer::dir), help_(std::string(composer_help) + (pages_ ? page_run_help : "")) {}

    const char* help() const override { return help_.c_str(); }

    kel_option_taken read(std::string_view option, const char* next) override {
        if (option == "--where") return flag(options.where);
        if (option == "--strict") return flag(options.strict);
        if (names(option, "--diagnostics-format")) return diagnostics_format(option, next);
        if (names(option, "--deps")) return dependency_file(option, next);
        // From here on the options belong to the directory composer; for a single page they are
        // answered as unknown.
        if (!pages_) return not_ours;
        if (option == "--watch") return flag(options.watch);
        if (option == "--every-page") return flag(options.every_page);
        if (option == "--isolated") {
            isolated_ = true;
            return taken(1);
        }
        if (names(option, "--jobs")) return jobs(option, next);
        // The smaller of the two lengths keeps substr within the text: "--serve" has 7 characters
        // and leaves an empty address, "--serve=8080" skips 8 and leaves "8080".
        if (names(option, "--serve")) {
            // Its address only ever joined to it: the next argument is a path.
            options.serve = std::string(option.substr(std::min(option.size(), std::string_view("--serve=").size())));
            // The preview shows the reports at their places, as they change.
            options.watch = true;
            options.where = true;
            return taken(1);
        }
        return not_ours;
    }

    // A watch keeps its pages up to date itself: a build tool has nothing to read.
    std::optional<kel_usage_error> check() const override {
        // This catches --serve with --deps too, since --serve turns the watch on.
        if (options.watch && options.deps) return kel_usage_error{kel_front_end_text::option_not_with_watch, "--deps"};
        return std::nullopt;
    }

    // The options read, and once every one is, how many pages go at once.
    kel_compose_options options;
    // Without --isolated, a valid --jobs count is accepted but has no effect: the run keeps one
    // job.
    void settle() {
        options.tables = isolated_ ? kel_page_tables::isolated : kel_page_tables::shared;
        // Pages that share their table are composed one after another.
        options.jobs = isolated_ ? jobs_.value_or(cores()) : 1;
    }

private:
    static kel_option_taken flag(bool& set) {
        set = true;
        return taken(1);
    }

    kel_option_taken diagnostics_format(std::string_view option, const char* next) {
        const option_value value = value_of(option, "--diagnostics-format", next);
        // A missing value and an unknown form both end up empty here and get the same refusal,
        // before any option is changed.
        const std::optional<kel_report_form> form = value.text != nullptr ? report_form(value.text) : std::nullopt;
        if (!form) return refused(kel_front_end_text::option_needs_form, "--diagnostics-format");
        options.form = *form;
        // Only located reports are written as JSON.
        if (*form == kel_report_form::json) options.where = true;
        return taken(value.arguments);
    }

    kel_option_taken dependency_file(std::string_view option, const char* next) {
        const option_value value = value_of(option, "--deps", next);
        // A joined value that is empty, as in "--deps=", counts as no file.
        if (value.text == nullptr || (value.arguments == 1 && *value.text == '\0'))
            return refused(kel_front_end_text::option_needs_file, "--deps");
        options.deps = value.text;
        return taken(value.arguments);
    }

    kel_option_taken jobs(std::string_view option, const char* next) {
        const option_value value = value_of(option, "--jobs", next);
        const std::optional<unsigned> count = value.text != nullptr ? job_count(value.text) : std::nullopt;
        if (!count) return refused(kel_front_end_text::option_needs_job_count, "--jobs");
        // Kept apart from options.jobs until settle(), as --isolated may still follow; a repeated
        // --jobs replaces the earlier count.
        jobs_ = count;
        return taken(value.arguments);
    }

    bool pages_;
    std::string help_;
    bool isolated_ = false;
    std::optional<unsigned> jobs_;
};

}  // namespace

std::optional<kel_compose_options> kel_read_compose_options(int argc, char** argv, const kel_program& program,
                                                            kel_composer which, int& exit_status) {
    composer_options own(which);
    const std::optional<kel_command_line> line = kel_read_command_line(argc, argv, program, exit_status, &own);
    if (!line) return std::nullopt;
    const std::vector<const char*>& arguments = line->arguments;
    // The third argument, the pages' extension, is for a directory only; without it the default
    // extension stays.
    const bool fits = which == kel_composer::dir ? arguments.size() == 2 || arguments.size() == 3
                                                 : arguments.size() == 2;
    if (!fits) {
        // argv[0] exists only when argc is above 0, so the program's own name stands in otherwise.
        kel_print_usage(program, argc > 0 ? argv[0] : program.name);
        exit_status = 1;
        return std::nullopt;
    }
    own.settle();
    kel_compose_options& options = own.options;
    options.source = arguments[0];
    options.destination = arguments[1];
    if (arguments.size() == 3) options.extension = arguments[2];
    // Only the pointer is kept, so the name must outlive the options returned.
    options.program = program.name;
    // Must follow settle(), which would set the tables back to shared: a single page never reads
    // --isolated. For the same reason its jobs are already 1.
    if (which == kel_composer::page) {
        // One page, from an empty table: compose-page's failure is the engine's -1.
        options.tables = kel_page_tables::isolated;
        options.failure_status = 255;
    }
    return options;
}
