// Ctrl-C, SIGTERM and SIGHUP ask a composing program to stop where it
// stands, instead of ending it at once: the page being composed is left as
// a killed run leaves it, what the run held back is written, and the run
// says where it stopped. A signal only notes the request; the work notices
// it at its next step, and a call that was waiting (an open of a FIFO, a
// read of a pipe) is interrupted and not made again.
#pragma once

#include <atomic>

// Thrown from the step that notices a stop, to leave every composition
// around it; the composer that catches it first says where it stood.
struct kel_stopped {
    int signal;
    bool reported = false;
};

namespace kel_stop_detail {
// The signal that asked for the stop, or 0. The one state of the process
// that a signal handler must reach.
extern std::atomic<int> requested;
}  // namespace kel_stop_detail

// Installs the handlers of SIGINT, SIGTERM and SIGHUP, which note the
// request, and ignores SIGPIPE and SIGXFSZ, so that a broken pipe or a
// file past its size limit fails the write that met it (EPIPE, EFBIG)
// instead of ending the process with nothing said.
void kel_catch_stop_signals();

// The signal that asked for a stop, or 0.
inline int kel_stop_signal() { return kel_stop_detail::requested.load(std::memory_order_relaxed); }
inline bool kel_stop_requested() { return kel_stop_signal() != 0; }

// Throws kel_stopped when a stop was asked for.
inline void kel_throw_if_stopped() {
    if (const int signal = kel_stop_signal()) [[unlikely]]
        throw kel_stopped{signal};
}

// A descriptor that becomes readable once a stop is asked for, for a loop
// that waits in poll(2), made at the first call; -1 when it cannot be.
int kel_stop_descriptor();

// Sends the stop signal to another thread of the process, so that a call it
// waits in returns; nothing when no stop was asked for.
void kel_interrupt_thread(unsigned long thread);

// "SIGINT", "SIGTERM", "SIGHUP", or "a signal" for any other.
const char* kel_signal_name(int signal);
