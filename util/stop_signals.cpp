#include "stop_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

std::atomic<int> kel_stop_detail::requested{0};

namespace {

// The pipe that wakes a poll(2) on a stop, made only for a loop that waits
// in one, so that a run opens no descriptor of its own before its files:
// its write end is written from the handler, which may do no more than that.
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};

void note_stop(int signal) {
    const int saved = errno;
    int none = 0;
    kel_stop_detail::requested.compare_exchange_strong(none, signal, std::memory_order_relaxed);
    if (const int fd = wake_write.load(std::memory_order_relaxed); fd >= 0) {
        const char byte = 1;
        // A full pipe already wakes its reader.
        [[maybe_unused]] const ssize_t put = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

void kel_catch_stop_signals() {
    struct sigaction on_stop {};
    on_stop.sa_handler = note_stop;
    sigemptyset(&on_stop.sa_mask);
    // No SA_RESTART: a call that waits for a writer or a reader returns, so
    // that the run notices the stop.
    on_stop.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &on_stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

int kel_stop_descriptor() {
    if (wake_read.load() >= 0) return wake_read.load();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    wake_read.store(ends[0]);
    wake_write.store(ends[1]);
    // A stop asked for before the pipe was there wakes it too.
    if (kel_stop_requested()) note_stop(kel_stop_signal());
    return ends[0];
}

void kel_interrupt_thread(unsigned long thread) {
    if (const int signal = kel_stop_signal()) ::pthread_kill(static_cast<pthread_t>(thread), signal);
}

const char* kel_signal_name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}
