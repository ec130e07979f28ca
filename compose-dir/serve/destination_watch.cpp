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

constexpr std::uint32_t written = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;

}  // namespace

kel_destination_watch::kel_destination_watch(std::string root, announce announce_changes)
    : root_(std::move(root)), announce_(std::move(announce_changes)) {
    inotify_ = unique_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    std::array<int, 2> ends{};
    if (!inotify_ || ::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    stop_read_ = unique_fd(ends[0]);
    stop_write_ = unique_fd(ends[1]);
    watch_tree("");
    started_ = true;
    thread_ = std::thread([this] { run(); });
}

kel_destination_watch::~kel_destination_watch() {
    if (!started_) return;
    const char byte = 0;
    (void)!::write(stop_write_.get(), &byte, 1);
    thread_.join();
}

void kel_destination_watch::watch_tree(const std::string& directory) {
    const std::string full = directory.empty() ? root_ : root_ + "/" + directory;
    const int wd = ::inotify_add_watch(inotify_.get(), full.c_str(), written | IN_ONLYDIR);
    if (wd < 0) return;
    directory_of_[wd] = directory;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(full, error))
        if (entry.is_directory(error) && !entry.is_symlink(error))
            watch_tree(directory.empty() ? entry.path().filename().native()
                                         : directory + "/" + entry.path().filename().native());
}

bool kel_destination_watch::read_events(std::vector<std::string>& changed) {
    alignas(inotify_event) std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer.data(), buffer.size());
        if (got <= 0) return got < 0 && (errno == EAGAIN || errno == EINTR);
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                changed.emplace_back("*");
                continue;
            }
            const auto directory = directory_of_.find(event.wd);
            if (directory == directory_of_.end() || event.len == 0) continue;
            const std::string relative = directory->second.empty() ? std::string(name) : directory->second + "/" + name;
            if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) watch_tree(relative);
            // A page is announced once it is whole: when its writer closes it
            // or renames it into place, not when it is created empty.
            if (!(event.mask & IN_ISDIR) && (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)))
                changed.push_back("/" + relative);
        }
    }
}

void kel_destination_watch::run() {
    for (;;) {
        std::array<pollfd, 2> waiting{{{inotify_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}}};
        if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) return;
        if (waiting[1].revents != 0) return;
        std::vector<std::string> changed;
        if (!read_events(changed)) return;
        if (changed.empty()) continue;
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        announce_(changed);
    }
}
