/*
 * Turns inotify events into the list of paths that changed. watch() puts a watch on the
 * directories asked for, or on the nearest folder above that is there; take_changes() drains the
 * descriptor and drops the watches of paths that came or went. The caller therefore calls watch()
 * again after take_changes(), to have those paths watched anew. paths_of_ and watch_at_ are the
 * two directions of one mapping and have to change together.
 */
#include "folder_watch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>

#include "compose_dir.h"
#include "filled_text.h"
#include "front_end_texts.h"
#include "inotify_limits.h"
#include "site_watch.h"

namespace {

constexpr std::uint32_t entry_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The kernel sends IN_UNMOUNT unasked, so it is tested for here but not requested in
// watched_events.
constexpr std::uint32_t self_events = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// IN_ONLYDIR makes the call fail on a plain file, so a file that has taken a directory's name is
// handled like a missing directory.
constexpr std::uint32_t watched_events = entry_events | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                         IN_ONLYDIR;

// "a/b" gives "a", and "a" gives "." rather than an empty path, which inotify could not watch.
std::string parent_of(const std::string& folder) {
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    return parent.empty() ? "." : parent;
}

// Ends the climb in watch_one(): "." and "/" are their own parents, so going on would loop
// forever.
bool is_top(const std::string& folder) { return folder == "." || folder == "/" || parent_of(folder) == folder; }

// Whether path is above, or is, the entry other: a change of it changes other.
bool at_or_above(const std::string& path, const std::string& other) {
    if (path == other) return true;
    if (path == ".") return !other.starts_with("/");
    // The slash test keeps "site/a" from counting as above "site/ab".
    return other.size() > path.size() && other[path.size()] == '/' && other.starts_with(path);
}

// An empty name stands for the directory itself. An entry "a" of "." comes out as "a", not "./a",
// since paths are compared as text.
std::string entry_in(const std::string& directory, std::string_view name) {
    if (name.empty()) return directory;
    return directory == "." ? std::string(name) : directory + "/" + std::string(name);
}

}  // namespace

kel_folder_watch::kel_folder_watch(std::string listed_directory)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), listed_(kel_normal_path(listed_directory)) {
    if (fd_) return;
    if (errno == EMFILE)
        error_ = kel_filled(kel_front_end_text_of<kel_front_end_text::no_inotify_instance_left>,
                            {kel_inotify_advice_now(kel_inotify_bound::instances)});
    else
        error_ = kel_filled(kel_front_end_text_of<kel_front_end_text::inotify_unusable>, {std::strerror(errno)});
}

// False with errno when folder cannot be watched.
bool kel_folder_watch::add_watch(const std::string& folder) {
    const int watch = ::inotify_add_watch(fd_.get(), folder.c_str(), watched_events);
    if (watch < 0) return false;
    // inotify gives the same number again for a directory it already watches, so a second path to
    // it, as through a symbolic link, joins the first in this list.
    std::vector<std::string>& paths = paths_of_[watch];
    if (std::ranges::find(paths, folder) == paths.end()) paths.push_back(folder);
    watch_at_[folder] = watch;
    if (first_done_) watched_anew_.push_back(folder);
    return true;
}

// Climbs from directory to the first folder that can be watched, then goes back down. With only
// "site" there, "site/a/b" fails, "site/a" fails and "site" is watched; then "site/a" and
// "site/a/b" are tried once more, in that order.
bool kel_folder_watch::watch_one(const std::string& directory) {
    // The directories not there, nearest first: the nearest one that is
    // tells when they come.
    std::vector<std::string> missing;
    std::string folder = directory;
    bool added = false;
    while (!watch_at_.contains(folder)) {
        if (add_watch(folder)) {
            added = true;
            break;
        }
        // ENOSPC is the bound on watches, which climbing would not help; other errors are taken to
        // mean that the folder is not there.
        if (errno == ENOSPC) {
            error_ = kel_filled(kel_front_end_text_of<kel_front_end_text::no_inotify_watch_left>,
                                {folder, kel_inotify_advice_now(kel_inotify_bound::watches)});
            return false;
        }
        if (is_top(folder)) break;
        missing.push_back(folder);
        folder = parent_of(folder);
    }
    // One may have come before the watch above it began, which then never tells.
    if (!added) return true;
    for (auto next = missing.rbegin(); next != missing.rend() && add_watch(*next);) ++next;
    return true;
}

bool kel_folder_watch::watch(const std::unordered_set<std::string>& directories) {
    for (const std::string& directory : directories)
        if (!watch_one(directory)) return false;
    // Set after the whole first set is on, so that the starting watches are not reported as
    // changes by add_watch().
    first_done_ = true;
    return true;
}

void kel_folder_watch::forget(int watch) {
    const auto found = paths_of_.find(watch);
    if (found == paths_of_.end()) return;
    // Both maps are cleared of the watch before the kernel is told. The IN_IGNORED event that the
    // removal causes then finds no entry in take_changes() and is skipped.
    for (const std::string& path : found->second) watch_at_.erase(path);
    paths_of_.erase(found);
    ::inotify_rm_watch(fd_.get(), watch);
}

// The watches of path and of every directory beneath it: they follow what
// was there, which is gone or elsewhere now.
void kel_folder_watch::forget_at_or_below(const std::string& path) {
    // Gathered first, because forget() erases from paths_of_ and would break a loop still going
    // over it.
    std::vector<int> gone;
    for (const auto& [watch, paths] : paths_of_)
        if (std::ranges::any_of(paths, [&](const std::string& at) { return at_or_above(path, at); }))
            gone.push_back(watch);
    for (const int watch : gone) forget(watch);
}

// first_done_ stays set, so the paths that watch() adds afterwards are reported as changed.
void kel_folder_watch::forget_all() {
    for (const auto& [watch, paths] : paths_of_) ::inotify_rm_watch(fd_.get(), watch);
    paths_of_.clear();
    watch_at_.clear();
}

// Only a name that came or went can set entries_changed, not a write. With "site" listed, that is
// "site" itself, a folder above it, or a template directly in it; "site/sub/x.kel" adds its path
// and no more.
void kel_folder_watch::note_path(kel_folder_changes& changes, const std::string& path, bool entry_event) {
    changes.paths.push_back(path);
    if (!entry_event) return;
    if (at_or_above(path, listed_) ||
        (parent_of(path) == listed_ && kel_is_template_name(std::filesystem::path(path).filename().string())))
        changes.entries_changed = true;
}

kel_folder_changes kel_folder_watch::take_changes() {
    kel_folder_changes changes;
    alignas(inotify_event) std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // Moved on before the event is handled, so that each continue below goes to the next
            // one; len counts the padding after the name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow belongs to no watch, so it has to be caught before the lookup.
            if (event->mask & IN_Q_OVERFLOW) {
                changes.overflowed = true;
                continue;
            }
            const auto found = paths_of_.find(event->wd);
            if (found == paths_of_.end()) continue;  // a watch forgotten, whose last events these are
            // A copy, because forget_at_or_below() erases the vector found points into.
            const std::vector<std::string> directories = found->second;
            if (event->mask & (self_events | IN_IGNORED)) {
                for (const std::string& directory : directories) {
                    note_path(changes, directory, true);
                    forget_at_or_below(directory);
                }
                continue;
            }
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            for (const std::string& directory : directories) {
                const std::string entry = entry_in(directory, name);
                note_path(changes, entry, name.empty() || (event->mask & entry_events) != 0);
                // Done for an entry that came as well as for one that went: an older watch on this
                // path would follow the directory that was there before.
                if (!name.empty() && (event->mask & entry_events)) forget_at_or_below(entry);
            }
        }
    }
    for (const std::string& anew : watched_anew_) note_path(changes, anew, true);
    watched_anew_.clear();
    return changes;
}
