/*
 * Makes the two halves of a page's line and recognises a page's text that holds nothing else. The
 * beginning passed to only_line and left_out has to be the one begun returned for that page.
 */
#include "page_report.h"

#include "diagnostics.h"
#include "page_run.h"

std::string kel_page_report::begun(const std::string& source, const std::string& destination) const {
    if (!options_.locating()) return "[compose-all-in-dir] " + source + " -> " + destination + " ";
    return "[compose-all-in-dir] " + kel_shown(source) + " -> " + kel_shown(destination) + " ";
}

namespace {

// Shared by ended, left_out and only_line, so that a clean line is recognised exactly as it was
// written.
constexpr const char* succeeded = "SUCCESS!\n";

}  // namespace

std::string kel_page_report::ended(bool composed, const kel_page_run& run) const {
    if (composed) return succeeded;
    if (!options_.locating() || run.failure.empty()) return "FAILURE!!!\n";
    return "FAILURE!!! (" + kel_shown(run.failure) + ")\n";
}

bool kel_page_report::leaves_out_clean_pages() const {
    return options_.page_lines != nullptr && options_.page_lines->leaving_out && !options_.every_page;
}

void kel_page_report::left_out(const std::string& begun) const {
    if (options_.page_lines != nullptr) options_.page_lines->left_out(begun + succeeded);
}

bool kel_page_report::only_line(std::string_view text, std::string_view begun) {
    const std::string_view end = succeeded;
    // Equal lengths leave no room for a report between beginning and end.
    return text.size() == begun.size() + end.size() && text.starts_with(begun) && text.ends_with(end);
}
