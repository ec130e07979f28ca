/*
 * Follows a directory tree with inotify on its own thread and announces the files written or moved
 * into it, as sorted paths from the root such as "/a/b.html", or "*" when events were lost.
 * attach() watches the tree and one folder above it, through which a root that is missing or
 * replaced is found again. The constructor finishes attaching before the thread starts, so the two
 * do not touch the watches at once. The destructor ends the thread through a pipe.
 */
#include "destination_watch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t self_events = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t entry_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t tree_events = IN_CLOSE_WRITE | entry_events | self_events | IN_ONLYDIR;
// No IN_CLOSE_WRITE here: in the folder above, names coming and going matter, not writes to
// neighbouring files.
constexpr std::uint32_t above_events = entry_events | self_events | IN_ONLYDIR;

// Absolute, so that a later change of the working directory has no effect and the climb in
// watch_above() can reach "/". A trailing slash has to go: the parent of "/srv/out/" would be
// "/srv/out", the root itself.
std::string absolute_root(const std::string& root) {
    std::error_code error;
    std::string path = fs::absolute(root, error).lexically_normal().native();
    if (error) path = fs::path(root).lexically_normal().native();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string below(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

// An empty relative is the root and takes in the whole tree, which attach() uses to drop it all.
// The slash test keeps "ab" from counting as below "a".
bool at_or_below(const std::string& path, const std::string& relative) {
    return relative.empty() || path == relative ||
           (path.size() > relative.size() && path[relative.size()] == '/' && path.starts_with(relative));
}

}  // namespace

kel_destination_watch::kel_destination_watch(std::string root, announce announce_changes)
    : root_(absolute_root(root)), announce_(std::move(announce_changes)) {
    inotify_ = unique_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    std::array<int, 2> ends{};
    if (!inotify_ || ::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        // started_ stays false on this path, which tells the destructor that there is no thread to
        // join.
        error_ = std::strerror(errno);
        return;
    }
    stop_read_ = unique_fd(ends[0]);
    stop_write_ = unique_fd(ends[1]);
    // No list is asked for, as files already there at the start are not changes.
    attach(nullptr);
    started_ = true;
    thread_ = std::thread([this] { run(); });
}

kel_destination_watch::~kel_destination_watch() {
    if (!started_) return;
    // The byte wakes poll() in run(). The join has to follow before the members go, since the
    // thread uses them.
    const char byte = 0;
    (void)!::write(stop_write_.get(), &byte, 1);
    thread_.join();
}

// Watches relative and the directories beneath it, and adds the files met to found unless that is
// null. A folder that cannot be watched is left out with all beneath it; for a missing root,
// watch_above() takes over.
void kel_destination_watch::watch_tree(const std::string& relative, std::vector<std::string>* found) {
    const std::string full = relative.empty() ? root_ : root_ + "/" + relative;
    const int wd = ::inotify_add_watch(inotify_.get(), full.c_str(), tree_events);
    if (wd < 0) return;
    directory_of_[wd] = relative;
    // Listed once the watch is on: a file written before it is found here,
    // one written after it comes as an event.
    // Stepped with error codes: a folder emptied while it is listed (an
    // rm -rf of the destination) ends the listing, never the thread.
    std::error_code error;
    for (fs::directory_iterator entry(full, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = below(relative, entry->path().filename().native());
        std::error_code kind;
        // Links to directories are not entered, so a link back up the tree cannot make this
        // recurse without end.
        if (entry->is_directory(kind) && !entry->is_symlink(kind))
            watch_tree(name, found);
        else if (found != nullptr)
            found->push_back("/" + name);
    }
}

void kel_destination_watch::forget_tree(const std::string& relative) {
    for (auto watched = directory_of_.begin(); watched != directory_of_.end();) {
        if (!at_or_below(watched->second, relative)) {
            ++watched;
            continue;
        }
        ::inotify_rm_watch(inotify_.get(), watched->first);
        watched = directory_of_.erase(watched);
    }
}

// Begins again from the root's path, whatever is there now. Given a list, it fills it with the
// files of the new tree, since a root moved into place brings files that cause no events of their
// own.
void kel_destination_watch::attach(std::vector<std::string>* found) {
    forget_tree("");
    watch_tree("", found);
    watch_above();
}

// Watches the nearest folder above the root that is there and keeps the name of the next step
// down. For "/srv/out/site" with only "/srv" there, that is "/srv" and "out"; once "out" comes,
// attach() moves the watch to "/srv/out" and waits for "site".
void kel_destination_watch::watch_above() {
    fs::path child(root_);
    for (fs::path folder = child.parent_path();; child = folder, folder = folder.parent_path()) {
        const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), above_events);
        if (wd >= 0) {
            // Watching the same folder again gives the same number, and removing that would drop
            // the watch just set.
            if (above_ >= 0 && above_ != wd) ::inotify_rm_watch(inotify_.get(), above_);
            above_ = wd;
            toward_root_ = child.filename().native();
            return;
        }
        if (folder == folder.parent_path()) return;
    }
}

void kel_destination_watch::above_changed(const inotify_event& event, std::string_view name,
                                          std::vector<std::string>& changed) {
    // The folder above moved or went: root is looked for again from where
    // it should be, and what was followed along with the folder is dropped.
    if ((event.mask & (self_events | IN_IGNORED)) != 0) {
        // The kernel has already dropped this watch, so its number must not be removed again in
        // watch_above().
        if ((event.mask & IN_IGNORED) != 0) above_ = -1;
        attach(&changed);
        return;
    }
    if (name == toward_root_ && (event.mask & entry_events) != 0) attach(&changed);
}

void kel_destination_watch::tree_changed(const inotify_event& event, const std::string& relative,
                                         std::vector<std::string>& changed) {
    if ((event.mask & (self_events | IN_IGNORED)) != 0) {
        // If the directory comes back, the event from its parent's watch has it watched again.
        forget_tree(relative);
        return;
    }
    if (event.len == 0) return;
    const std::string entry = below(relative, event.name);
    if ((event.mask & IN_ISDIR) != 0) {
        // Old watches under this name go first, as they follow the directory that had it before.
        // The new one is then listed, because files put in it before its watch began send no
        // event.
        if ((event.mask & entry_events) != 0) forget_tree(entry);
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) watch_tree(entry, &changed);
        return;
    }
    // A page is announced once it is whole: when its writer closes it or
    // renames it into place, not when it is created empty.
    if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) changed.push_back("/" + entry);
}

bool kel_destination_watch::read_events(std::vector<std::string>& changed) {
    alignas(inotify_event) std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer.data(), buffer.size());
        // EAGAIN means that the queue is empty, the normal end; after EINTR, poll() reports what
        // is left. Another failure returns false, which ends the thread.
        if (got <= 0) return got < 0 && (errno == EAGAIN || errno == EINTR);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                // A folder's coming or going may be among the events lost.
                changed.emplace_back("*");
                // No list is gathered, as "*" already stands for the whole tree.
                attach(nullptr);
                continue;
            }
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            if (event->wd == above_) {
                above_changed(*event, name, changed);
                continue;
            }
            const auto directory = directory_of_.find(event->wd);
            if (directory == directory_of_.end()) continue;  // a watch dropped, whose last events these are
            // The name is copied, because forget_tree() may erase the map entry that holds it.
            tree_changed(*event, std::string(directory->second), changed);
        }
    }
}

void kel_destination_watch::run() {
    for (;;) {
        std::array<pollfd, 2> waiting{{{inotify_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}}};
        if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) return;
        // Looked at before the events, so that a stop does not wait for those still queued.
        if (waiting[1].revents != 0) return;
        std::vector<std::string> changed;
        if (!read_events(changed)) return;
        if (changed.empty()) continue;
        std::sort(changed.begin(), changed.end());
        // A file can be both listed by watch_tree() and told by an event; it is announced once per
        // round.
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        // Runs on this thread, so the destructor waits for the call to return.
        announce_(changed);
    }
}
