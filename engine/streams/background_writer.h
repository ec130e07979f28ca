// Writes a page's full buffers on a thread of its own while the composer
// fills the next one, so that the kernel's copy of a long page into its file
// overlaps composing it. One write is in flight at a time, so the file
// always holds a beginning of what the stream was given, in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include "file_system.h"

class kel_background_writer {
public:
    // Starts the thread; throws std::system_error when it cannot.
    explicit kel_background_writer(kel_file_system& files);
    // Waits for the write in flight, then ends the thread.
    ~kel_background_writer();
    kel_background_writer(const kel_background_writer&) = delete;
    kel_background_writer& operator=(const kel_background_writer&) = delete;

    // Starts writing count bytes at bytes to fd, as write_all writes them,
    // after the write in flight has been finished. The bytes must stay as
    // they are until finish() has returned.
    void start(int fd, const char* bytes, std::size_t count);
    // Waits for the write in flight and gives its outcome; nothing written
    // when there was none.
    write_outcome finish();

private:
    struct job {
        int fd;
        const char* bytes;
        std::size_t count;
    };
    void run();

    kel_file_system& files_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<job> job_;
    std::optional<write_outcome> done_;
    bool in_flight_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything above is there
};
