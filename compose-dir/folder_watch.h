// The directories of a watched site, watched through inotify: each change of
// an entry comes out as the path of the entry that changed.
//
// A watch is kept for a path, not for the directory that was there when it
// was added: inotify follows a directory that is renamed, so a directory
// moved away, deleted, or replaced by another of the same name loses its
// watch and the path is watched again, whatever is under it then counted as
// changed.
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
    // system's bound on watches is reached. Once the first call is over, a
    // directory watched anew may have been written before its watch began:
    // it is in the changes of the next take_changes().
    bool watch(const std::unordered_set<std::string>& directories);

    // The changes that have come, without waiting for more.
    kel_folder_changes take_changes();
    // Whether take_changes() has changes to give without an event.
    bool changes_waiting() const { return !watched_anew_.empty(); }

    // Forgets every watch, to watch each path again (after an overflow, a
    // directory's move may have been lost with the rest).
    void forget_all();

private:
    bool watch_one(const std::string& directory);
    bool add_watch(const std::string& folder);
    void forget(int watch);
    void forget_at_or_below(const std::string& path);
    void note_path(kel_folder_changes& changes, const std::string& path, bool entry_event);

    unique_fd fd_;
    std::string listed_;
    std::string error_;
    // The paths a watch stands for: two paths can lead to one directory.
    std::unordered_map<int, std::vector<std::string>> paths_of_;
    std::unordered_map<std::string, int> watch_at_;
    bool first_done_ = false;
    std::vector<std::string> watched_anew_;
};
