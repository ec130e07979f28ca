#include "page_report.h"

#include "diagnostics.h"
#include "page_run.h"

std::string kel_page_report::begun(const std::string& source, const std::string& destination) const {
    if (!options_.locating()) return "[compose-all-in-dir] " + source + " -> " + destination + " ";
    return "[compose-all-in-dir] " + kel_shown(source) + " -> " + kel_shown(destination) + " ";
}

std::string kel_page_report::ended(bool composed, const kel_page_run& run) const {
    if (composed) return "SUCCESS!\n";
    if (!options_.locating() || run.failure.empty()) return "FAILURE!!!\n";
    return "FAILURE!!! (" + kel_shown(run.failure) + ")\n";
}
