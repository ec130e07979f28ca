// A bound on the time a connection takes to bring a whole request. The
// server's idle timeout counts from the last byte, so a client sending a
// byte every second would hold its connection, and its thread, for good;
// this counts from the connection's start or from the end of its last
// answer, and shuts the connection down once the bound has passed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

class kel_request_deadlines {
public:
    explicit kel_request_deadlines(std::chrono::milliseconds bound);
    ~kel_request_deadlines();
    kel_request_deadlines(const kel_request_deadlines&) = delete;
    kel_request_deadlines& operator=(const kel_request_deadlines&) = delete;

    // The connection, on descriptor fd, waits for a request from now on.
    void waiting(const void* connection, int fd);
    // Its request is whole: no bound while it is answered, however long
    // (an event stream is answered for as long as the tab is open).
    void answering(const void* connection);
    // Called before its descriptor is closed, so that no descriptor of
    // another connection is ever shut down in its place.
    void closed(const void* connection);

private:
    struct connection_state {
        int fd = -1;
        std::chrono::steady_clock::time_point due;
        bool answering = false;
    };

    void run();
    // Shuts down every connection past its bound; when the next one is due.
    std::chrono::steady_clock::time_point shut_overdue();

    const std::chrono::milliseconds bound_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ending_ = false;
    std::unordered_map<const void*, connection_state> connections_;
    std::thread thread_;
};
