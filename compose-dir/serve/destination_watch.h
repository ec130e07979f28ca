// The files of the destination directory, watched from a thread of its own:
// a page the watch composed again, or a file another process wrote there (a
// stylesheet, a bundle), is announced to the browser tabs once no
// composition is running.
//
// The watch is kept for the destination's path, not for the directory that
// was there when it began: inotify follows a directory that is renamed, so
// when the destination or one of its folders is moved away or removed, its
// watches are dropped, and when a directory comes to its path again (made
// anew, or renamed into place) it is watched and every file in it is
// announced, as it may have been written before its watch began.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "unique_fd.h"

struct inotify_event;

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
    // Watches the directory at relative (under root, "" for root) and every
    // directory in it; with found, the files in them go there too.
    void watch_tree(const std::string& relative, std::vector<std::string>* found);
    // Drops the watches of relative and of every directory below it.
    void forget_tree(const std::string& relative);
    // Watches root when it is there, and the nearest directory above it
    // that is, to see root come, go or be replaced.
    void attach(std::vector<std::string>* found);
    void watch_above();
    void above_changed(const inotify_event& event, std::string_view name, std::vector<std::string>& changed);
    void tree_changed(const inotify_event& event, const std::string& relative, std::vector<std::string>& changed);
    void run();
    // Reads the events there are; false once the watch is to end.
    bool read_events(std::vector<std::string>& changed);

    std::string root_;  // absolute and lexically normal, without a trailing slash
    announce announce_;
    unique_fd inotify_;
    unique_fd stop_read_;
    unique_fd stop_write_;
    std::unordered_map<int, std::string> directory_of_;  // relative to root, "" for root
    // The watch of the nearest directory above root that is there, and the
    // name in it on the way down to root.
    int above_ = -1;
    std::string toward_root_;
    std::string error_;
    bool started_ = false;
    std::thread thread_;
};
