// The directory composer: every template of a directory composed into a
// page of another, one report per page on standard error.
#include "compose_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bounds.h"
#include "compose_page.h"
#include "context.h"
#include "diagnostics.h"
#include "kelvar.h"
#include "message_report.h"
#include "page_run.h"
#include "tape.h"
#include "written_files.h"

namespace {

struct dir_closer {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

bool is_template_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot);
    return extension == ".kel" || extension == ".kelmora";
}

// The destination directory followed by the name, with the template
// extension replaced by the output extension.
std::string destination_path_for(const char* destination_dir, const char* name, const char* extension) {
    std::string path = std::string(destination_dir) + name;
    path.erase(path.rfind('.'));
    return path + extension;
}

bool compose_one_page(kel_context& ctx, const std::string& source, const std::string& destination, kel_page_run& run) {
    if (source.size() > KEL_PAGE_PATH_LIMIT || destination.size() > KEL_PAGE_PATH_LIMIT) {
        kel_diagnose<kel_message::page_path_too_long>(ctx.reporter, KEL_PAGE_PATH_LIMIT);
        run.failure = kel_page_failure_reason<kel_page_failure::page_path_too_long>(KEL_PAGE_PATH_LIMIT);
        return false;
    }
    return kel_compose_page(ctx, source.c_str(), destination.c_str(), run) == 0;
}

// The template entries, in the order the listing returns them, read whole
// before any page is written: no page may be written over one of them.
std::vector<std::string> template_names(DIR* listing) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && is_template_name(name)) names.emplace_back(name);
    }
    return names;
}

// A page's report line; a located run shows the paths as its diagnostics do.
std::string report_line(kel_context& ctx, const std::string& source, const std::string& destination) {
    if (!ctx.reporter.locating) return "[compose-all-in-dir] " + source + " -> " + destination + " ";
    return "[compose-all-in-dir] " + kel_shown(source) + " -> " + kel_shown(destination) + " ";
}

// A failed page's outcome; a located run says why.
std::string failure_outcome(kel_context& ctx, const kel_page_run& run) {
    if (!ctx.reporter.locating || run.failure.empty()) return "FAILURE!!!\n";
    return "FAILURE!!! (" + kel_shown(run.failure) + ")\n";
}

}  // namespace

int kel_compose_dir(kel_context& ctx, const char* source_dir, const char* destination_dir, const char* extension,
                    kel_page_tables tables, std::size_t& failed_pages) {
    failed_pages = 0;
    // Nothing here redirects standard error. Taken before the listing is
    // opened, a closed descriptor 2 stays unfixed instead of becoming the
    // listing's.
    const kel_fixed_standard_error standard_error(ctx.disk.written(), ctx.disk.system());
    std::vector<std::string> names;
    {
        dir_ptr listing{::opendir(source_dir)};
        if (!listing) {
            // Without places the status alone tells, as it always has.
            if (ctx.reporter.locating)
                kel_diagnose<kel_message::listing_unread>(ctx.reporter, source_dir, std::strerror(errno));
            return -1;
        }
        names = template_names(listing.get());
    }
    std::vector<std::string> sources;
    for (const std::string& name : names) sources.push_back(source_dir + name);
    kel_page_run run(sources);
    // A page's outcome goes out with the next page's line, in one write: the
    // same bytes in the same order, each line still out before its page is
    // composed, at one write a page instead of two.
    std::string outcome;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& source = sources[i];
        const std::string destination = destination_path_for(destination_dir, names[i].c_str(), extension);
        const std::string line = outcome + report_line(ctx, source, destination);
        ctx.reporter.flush();
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        ctx.reporter.line_open(true);
        if (tables == kel_page_tables::isolated) kel_var_clear(ctx.variables);
        const bool composed = compose_one_page(ctx, source, destination, run);
        // A located diagnostic ended the line; the outcome then starts one.
        ctx.reporter.line_open(false);
        outcome = composed ? "SUCCESS!\n" : failure_outcome(ctx, run);
        if (!composed) ++failed_pages;
    }
    ctx.reporter.flush();
    std::fputs(outcome.c_str(), stderr);
    return 0;
}
