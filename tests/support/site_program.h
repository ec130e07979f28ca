// compose-dir started in the background in a scratch folder, with its
// standard error in err.txt there and /dev/null as its standard input, for
// the tests of runs that do not end by themselves (the watch, the preview).
// Killed when it goes, if it is still running.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "scratch_dir.h"

class site_program {
public:
    // Runs KEL_COMPOSE_DIR-like program with options, then "src/" "out/", in dir.
    site_program(const scratch_dir& dir, const std::string& program, const std::vector<std::string>& options);
    ~site_program();
    site_program(const site_program&) = delete;
    site_program& operator=(const site_program&) = delete;

    // The status once signal has ended it, 128 plus the signal's number when
    // the signal killed it.
    int end_with(int signal);
    pid_t pid() const { return pid_; }
    // What it has written on standard error so far.
    std::string errors() const;
    // Waits, up to a bound far above any run's delay, for text to be written there.
    bool reports(const std::string& text) const;

private:
    const scratch_dir& dir_;
    pid_t pid_ = -1;
};
