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

// The Server-Sent Event announcing paths: "event: change", then the paths
// as a JSON array of strings.
std::string kel_change_event(const std::vector<std::string>& paths);
