// The directories of a watched site, watched through inotify: each change of
// an entry comes out as the path of the entry that changed.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "unique_fd.h"

struct kel_folder_changes {
    std::vector<std::string> paths;  // entries written, created, deleted or renamed
    bool entries_changed = false;    // an entry of the listed directory came or went
    bool overflowed = false;         // changes were lost: anything may have changed
};

class kel_folder_watch {
public:
    // Watches nothing yet; false from ready() when inotify is not to be had,
    // with the reason in error().
    explicit kel_folder_watch(std::string listed_directory);

    bool ready() const { return static_cast<bool>(fd_); }
    int descriptor() const { return fd_.get(); }
    const std::string& error() const { return error_; }

    // Watches every directory of directories not watched yet, or the
    // nearest one above it that is there. False, with error(), when the
    // system's bound on watches is reached.
    bool watch(const std::unordered_set<std::string>& directories);

    // The changes that have come, without waiting for more.
    kel_folder_changes take_changes();

private:
    bool watch_one(const std::string& directory);

    unique_fd fd_;
    std::string listed_;
    std::string error_;
    std::unordered_map<int, std::string> directory_of_;
    std::unordered_set<std::string> watched_;
};
