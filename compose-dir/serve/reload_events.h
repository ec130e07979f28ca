// The announcements of changed files that the preview's event stream sends
// to every browser tab: each stream waits on them from its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class kel_reload_events {
public:
    // Announces the files changed, as URL paths ("/a.html").
    void announce(const std::vector<std::string>& paths);

    // Ends every stream's wait for good.
    void close();

    // The number of the last announcement, where a new stream starts from.
    std::uint64_t last() const;

    // The event that follows announcement number after, once there is one
    // (after is moved past it), or nothing when wait passed first (a
    // keep-alive is due) or the events are closed (closed() says so).
    std::optional<std::string> next(std::uint64_t& after, std::chrono::milliseconds wait);
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t number_ = 0;
    std::string event_;  // the last announcement's event
    bool closed_ = false;
};

// The Server-Sent Event number announcing paths: "event: change", its
// number as the event's id (which a browser sends back as Last-Event-ID
// when it connects again), then the paths as a JSON array of strings.
std::string kel_change_event(std::uint64_t number, const std::vector<std::string>& paths);

// Where a stream starts: after the announcement named by its request (the
// number a page was served at, or the id a browser saw last), when that is
// a number no greater than last; otherwise at last, from now on.
std::uint64_t kel_stream_start(const char* asked, std::uint64_t last);
