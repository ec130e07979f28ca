// What a composition heeds between two of its steps, at every command and
// every pass of a loop: a stop that a signal asked for, and reports held
// back long enough to be written now. Either is one test when there is
// nothing to do.
#pragma once

#include "context.h"
#include "message_report.h"
#include "stop_signals.h"

inline void kel_heed(kel_context& ctx) {
    kel_throw_if_stopped();
    ctx.reporter.flush_when_due();
}

// Says once, wherever the reporter's innermost place then is, that the run
// was stopped by stop's signal.
inline void kel_report_stopped(kel_reporter& reporter, kel_stopped& stop) {
    if (!stop.reported) kel_diagnose<kel_message::composition_stopped>(reporter, kel_signal_name(stop.signal));
    stop.reported = true;
}
