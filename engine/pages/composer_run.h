// A run of a composing program with its options in force: places on
// diagnostics, a dependency file, a status that tells of every diagnostic.
#pragma once

#include <cstddef>
#include <functional>

#include "compose_options.h"

struct kel_run_outcome {
    int status;                    // the program's status without options
    std::size_t failed_pages = 0;  // pages that failed without failing the run
    bool status_stands = false;    // strict leaves the status as it is: a watch ended by a signal
};

struct kel_context;

// A composer's work, done in the run's context.
using kel_composition = std::function<kel_run_outcome(kel_context& ctx)>;

// Runs compose in a context of its own, with the options in force, and returns the program's exit status: compose's
// own, or, with strict, 1 in place of 0 when a page failed or a diagnostic was written; the failure status when the
// dependency file cannot be written; 255 when memory runs out or anything else stops the run (kel_run_stopped); 128
// and the signal's number when a signal stopped it (status_stands: compose's own).
int kel_run_composition(const kel_compose_options& options, const kel_composition& compose);

// Called in the handler of an exception that ends a composing program, says
// on standard error, with the program's name, what stopped it (exhausted
// memory that was not reported yet, or the exception's own words), and
// returns the status of a run that stopped: 255.
int kel_run_stopped(const char* program) noexcept;
