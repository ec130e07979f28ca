// The line that compose-dir writes of each page on standard error:
// "[compose-all-in-dir] SOURCE -> DESTINATION " before the page is composed,
// "SUCCESS!" or "FAILURE!!!" once it is. Its text is made here alone, for
// the pages composed one after another and for those composed at once
// alike, from the run's options: an option that changes the line changes
// this file.
#pragma once

#include <string>
#include <string_view>

#include "compose_options.h"

class kel_page_run;

// A watch's compositions after its first write the lines of the pages that
// failed or wrote a report, and not those of the pages that composed and
// wrote nothing, unless every page's is asked for: a save of a part that
// every page includes would write one line a page. Whoever reads the lines
// to follow the pages (the preview) is given those left out here instead.
class kel_page_lines {
public:
    // Set by the watch once its first composition, which writes every line
    // as a run does, is over.
    bool leaving_out = false;

    // The line that was left out, whole, with its outcome: told in the
    // listing's order, on the thread that writes the reports.
    virtual void left_out(const std::string& line) = 0;

protected:
    ~kel_page_lines() = default;
};

class kel_page_report {
public:
    explicit kel_page_report(const kel_compose_options& options) : options_(options) {}

    // The line's beginning, which ends with a space; a located run shows
    // the paths as its diagnostics do.
    std::string begun(const std::string& source, const std::string& destination) const;

    // The line's end: how the page came out; a located run says why it failed.
    std::string ended(bool composed, const kel_page_run& run) const;

    // Whether the line of a page that composed and wrote nothing is left out.
    bool leaves_out_clean_pages() const;
    // Whether text, which a page wrote, is its line alone, begun as begun:
    // the page composed and wrote nothing.
    static bool only_line(std::string_view text, std::string_view begun);
    // Tells of the line of such a page, its beginning given, that it was left out.
    void left_out(const std::string& begun) const;

private:
    const kel_compose_options& options_;
};
