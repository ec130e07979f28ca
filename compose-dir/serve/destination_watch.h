// The files of the destination directory, watched from a thread of its own:
// a page the watch composed again, or a file another process wrote there (a
// stylesheet, a bundle), is announced to the browser tabs once no
// composition is running.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "unique_fd.h"

class kel_destination_watch {
public:
    using announce = std::function<void(const std::vector<std::string>& url_paths)>;

    // Watches root and every directory in it; ready() is false, with
    // error(), when inotify is not to be had.
    kel_destination_watch(std::string root, announce announce_changes);
    ~kel_destination_watch();
    kel_destination_watch(const kel_destination_watch&) = delete;
    kel_destination_watch& operator=(const kel_destination_watch&) = delete;

    bool ready() const { return started_; }
    const std::string& error() const { return error_; }

private:
    void watch_tree(const std::string& directory);
    void run();
    // Reads the events there are; false once the watch is to end.
    bool read_events(std::vector<std::string>& changed);

    std::string root_;
    announce announce_;
    unique_fd inotify_;
    unique_fd stop_read_;
    unique_fd stop_write_;
    std::unordered_map<int, std::string> directory_of_;  // relative to root, "" for root
    std::string error_;
    bool started_ = false;
    std::thread thread_;
};
