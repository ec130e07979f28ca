#include "folder_watch.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>

#include "compose_dir.h"
#include "inotify_limits.h"
#include "site_watch.h"

namespace {

constexpr std::uint32_t entry_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t watched_events = entry_events | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                         IN_ONLYDIR;

}  // namespace

kel_folder_watch::kel_folder_watch(std::string listed_directory)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), listed_(kel_normal_path(listed_directory)) {
    if (fd_) return;
    if (errno == EMFILE)
        error_ = "no inotify instance is left " + kel_inotify_advice_now(kel_inotify_bound::instances);
    else
        error_ = std::string("inotify cannot be used: ") + std::strerror(errno);
}

bool kel_folder_watch::watch_one(const std::string& directory) {
    std::string folder = directory;
    for (;;) {
        if (watched_.contains(folder)) return true;
        const int watch = ::inotify_add_watch(fd_.get(), folder.c_str(), watched_events);
        if (watch >= 0) {
            directory_of_[watch] = folder;
            watched_.insert(folder);
            return true;
        }
        if (errno == ENOSPC) {
            error_ = "no inotify watch is left for \"" + folder + "\" " +
                     kel_inotify_advice_now(kel_inotify_bound::watches);
            return false;
        }
        // A directory that is not there yet: its parent tells when it comes.
        const std::string parent = std::filesystem::path(folder).parent_path().string();
        if (folder == "." || folder == "/" || parent == folder) return true;
        folder = parent.empty() ? "." : parent;
    }
}

bool kel_folder_watch::watch(const std::unordered_set<std::string>& directories) {
    for (const std::string& directory : directories)
        if (!watch_one(directory)) return false;
    return true;
}

kel_folder_changes kel_folder_watch::take_changes() {
    kel_folder_changes changes;
    alignas(inotify_event) std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changes.overflowed = true;
                continue;
            }
            const auto found = directory_of_.find(event->wd);
            if (found == directory_of_.end()) continue;
            const std::string directory = found->second;
            if (event->mask & IN_IGNORED) {
                watched_.erase(directory);
                directory_of_.erase(found);
                continue;
            }
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            changes.paths.push_back(name.empty()       ? directory
                                    : directory == "." ? std::string(name)
                                                       : directory + "/" + std::string(name));
            if (directory == listed_ && (event->mask & entry_events) && kel_is_template_name(name))
                changes.entries_changed = true;
            if (directory == listed_ && name.empty()) changes.entries_changed = true;
        }
    }
    return changes;
}
