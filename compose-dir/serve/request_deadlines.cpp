#include "request_deadlines.h"

#include <sys/socket.h>

kel_request_deadlines::kel_request_deadlines(std::chrono::milliseconds bound)
    : bound_(bound), thread_([this] { run(); }) {}

kel_request_deadlines::~kel_request_deadlines() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void kel_request_deadlines::waiting(const void* connection, int fd) {
    // The thread is not woken: it wakes a bound after it last looked at
    // the latest, and this one is due a whole bound from now. Waking it on
    // every request cost each answer two switches between threads.
    const std::lock_guard lock(mutex_);
    connections_[connection] = {fd, std::chrono::steady_clock::now() + bound_, false};
}

void kel_request_deadlines::answering(const void* connection) {
    const std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(connection); found != connections_.end()) found->second.answering = true;
}

void kel_request_deadlines::closed(const void* connection) {
    const std::lock_guard lock(mutex_);
    connections_.erase(connection);
}

std::chrono::steady_clock::time_point kel_request_deadlines::shut_overdue() {
    const auto now = std::chrono::steady_clock::now();
    auto next = now + bound_;
    for (auto& [connection, state] : connections_) {
        if (state.answering) continue;
        if (state.due <= now) {
            // The server then reads the end of the stream and closes the
            // connection as if the client had.
            ::shutdown(state.fd, SHUT_RDWR);
            state.answering = true;
        } else if (state.due < next) {
            next = state.due;
        }
    }
    return next;
}

void kel_request_deadlines::run() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        const auto next = shut_overdue();
        changed_.wait_until(lock, next);
    }
}
