/*
 * Runs one composition, given as a callback, and turns its result into an exit status, with
 * dependency recording, strict mode and exhausted memory handled around it. The global switches
 * are set before the callback runs, and the record is written only after recording has stopped and
 * an outcome exists.
 */
#include "composer_run.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "dependencies.h"
#include "diagnostics.h"
#include "kelcommands.h"

namespace {

// The record lives as long as the run and is taken back however it ends.
class recording {
public:
    explicit recording(kel_dependency_record* record) { kel_record_dependencies(record); }
    ~recording() { kel_record_dependencies(nullptr); }
    recording(const recording&) = delete;
    recording& operator=(const recording&) = delete;
};

std::optional<kel_run_outcome> run_guarded(const kel_run_options& options,
                                           const std::function<kel_run_outcome()>& compose) {
    try {
        return compose();
    } catch (const kel_out_of_memory_reported&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        kel_report("%s: out of memory\n", options.program);
        return std::nullopt;
    }
}

}  // namespace

int kel_run_composition(const kel_run_options& options, const std::function<kel_run_outcome()>& compose) {
    // A strict run fails on what a located one warns of, so it must see it.
    kel_locating = options.where || options.strict;
    kel_stopping = options.strict;
    kel_dependency_record record;
    std::optional<kel_run_outcome> outcome;
    {
        const recording to(options.deps ? &record : nullptr);
        outcome = run_guarded(options, compose);
    }
    // Memory ran out: the status is 255, and no dependency file is written even when one was asked
    // for.
    if (!outcome) return 255;
    int status = outcome->status;
    if (options.deps && !record.write(*options.deps, options.shared_table)) {
        kel_report("%s: could not write the dependency file %s: %s\n", options.program, options.deps->c_str(),
                   std::strerror(errno));
        // A composition that already failed keeps its own status; the failed write replaces only a
        // 0.
        if (status == 0) status = options.failure_status;
    }
    if (options.strict && status == 0 && (outcome->failed_pages > 0 || kel_diagnostics_written() > 0)) status = 1;
    return status;
}
