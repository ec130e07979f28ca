/*
 * Numbers each announcement of changed files, formats it as a Server-Sent Event and hands it to
 * the streams blocked in next(). Only the latest event is kept, so a stream brings its own
 * position in after, which is compared with number_ under mutex_. announce() and close() change
 * the state under that lock and then wake every waiter. Once closed, the object stays closed.
 */
#include "reload_events.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Control bytes must be escaped for the stream's sake too: a raw newline in a path would end the
// event's data line. Bytes from 0x80 up pass unchanged.
void append_json_string(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

std::string kel_change_event(std::uint64_t number, const std::vector<std::string>& paths) {
    std::string event = "event: change\nid: " + std::to_string(number) + "\ndata: [";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) event += ',';
        append_json_string(event, paths[i]);
    }
    event += "]\n\n";
    return event;
}

void kel_reload_events::announce(const std::vector<std::string>& paths) {
    {
        const std::lock_guard lock(mutex_);
        // A stream that missed an announcement would miss a reload: each
        // event carries every path of its own announcement, and a stream
        // more than one behind is told that everything changed.
        ++number_;
        event_ = kel_change_event(number_, paths);
    }
    changed_.notify_all();
}

void kel_reload_events::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::uint64_t kel_reload_events::last() const {
    const std::lock_guard lock(mutex_);
    return number_;
}

bool kel_reload_events::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

std::optional<std::string> kel_reload_events::next(std::uint64_t& after, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return closed_ || number_ > after; });
    // Closing wins over an event not yet read, and after keeps its value here, so the caller can
    // wait again with it.
    if (closed_ || number_ <= after) return std::nullopt;
    // With after at 4 and number_ at 6, event 5 is already overwritten, so the stream gets "*"
    // under id 6; with after at 5 it gets event_.
    const bool missed = number_ > after + 1;
    after = number_;
    return missed ? kel_change_event(number_, {"*"}) : event_;
}

std::uint64_t kel_stream_start(const char* asked, std::uint64_t last) {
    if (asked == nullptr) return last;
    std::uint64_t number = 0;
    const char* end = asked + std::strlen(asked);
    const auto [stop, failure] = std::from_chars(asked, end, number);
    // "12x" stops short of end, and a number too large for 64 bits sets failure. A number above
    // last would keep the stream silent until the count had passed it.
    if (failure != std::errc() || stop != end || stop == asked || number > last) return last;
    return number;
}
