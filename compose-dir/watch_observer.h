// What the watch tells whoever shows its pages: when a composition starts
// writing them and when it has ended, so that no page is shown half written,
// and the report lines it left out of standard error.
#pragma once

#include <string>

class kel_watch_observer {
public:
    virtual void composition_begins() = 0;
    virtual void composition_ends() = 0;
    // The line, whole, of a page that the composition composed and that
    // wrote nothing, which the composition did not write; told between its
    // start and its end.
    virtual void line_left_out(const std::string& line) = 0;

protected:
    ~kel_watch_observer() = default;
};
