// The line that compose-dir writes of each page on standard error:
// "[compose-all-in-dir] SOURCE -> DESTINATION " before the page is composed,
// "SUCCESS!" or "FAILURE!!!" once it is. Its text is made here alone, for
// the pages composed one after another and for those composed at once
// alike, from the run's options: an option that changes the line changes
// this file.
#pragma once

#include <string>

#include "compose_options.h"

class kel_page_run;

class kel_page_report {
public:
    explicit kel_page_report(const kel_compose_options& options) : options_(options) {}

    // The line's beginning, which ends with a space; a located run shows
    // the paths as its diagnostics do.
    std::string begun(const std::string& source, const std::string& destination) const;

    // The line's end: how the page came out; a located run says why it failed.
    std::string ended(bool composed, const kel_page_run& run) const;

private:
    const kel_compose_options& options_;
};
