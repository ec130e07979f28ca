#include "site_watch_loop.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "context.h"
#include "folder_watch.h"
#include "front_end_texts.h"
#include "messages.h"
#include "page_report.h"
#include "stop_signals.h"

namespace {

void report_composition(const kel_watch_outcome& outcome, const std::string& source_dir,
                        std::chrono::steady_clock::time_point began) {
    if (outcome.source_gone)
        std::fprintf(stderr, kel_front_end_text_of<kel_front_end_text::source_gone>, source_dir.c_str());
    for (const std::string& gone : outcome.source_gone ? std::vector<std::string>() : outcome.deleted)
        std::fprintf(stderr, kel_front_end_text_of<kel_front_end_text::template_gone>, gone.c_str());
    if (outcome.composed == 0) return;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
    std::fprintf(stderr, kel_front_end_text_of<kel_front_end_text::pages_composed_again>, outcome.composed,
                 outcome.composed == 1 ? "" : "s", took.count(), outcome.failed);
    std::fflush(stderr);
}

// Tells the observer of a composition's end however the composition leaves.
class composing {
public:
    explicit composing(kel_watch_observer* observer) : observer_(observer) {
        if (observer_ != nullptr) observer_->composition_begins();
    }
    ~composing() {
        if (observer_ != nullptr) observer_->composition_ends();
    }
    composing(const composing&) = delete;
    composing& operator=(const composing&) = delete;

private:
    kel_watch_observer* observer_;
};

// The lines that the compositions after the first leave out, handed on to
// the observer.
class left_out_lines final : public kel_page_lines {
public:
    explicit left_out_lines(kel_watch_observer* observer) : observer_(observer) {}
    void left_out(const std::string& line) override {
        if (observer_ != nullptr) observer_->line_left_out(line);
    }

private:
    kel_watch_observer* observer_;
};

bool cannot_watch(const kel_folder_watch& folders) {
    std::fprintf(stderr, kel_front_end_text_of<kel_front_end_text::cannot_watch>, folders.error().c_str());
    return false;
}

// The changes that have come; after an overflow, every directory watched
// again, as if written.
bool take_changes(kel_site_watch& site, kel_folder_watch& folders, kel_folder_changes& changes) {
    changes = folders.take_changes();
    if (!changes.overflowed) return true;
    // The author learns why a composition follows that no save of theirs
    // explains; the line is the watch's own, outside any page's report.
    std::fputs(kel_texts_of<kel_message::watch_events_lost>.diagnostic, stderr);
    std::fflush(stderr);
    folders.forget_all();
    if (!folders.watch(site.directories())) return false;
    kel_folder_changes again = folders.take_changes();
    changes.paths.insert(changes.paths.end(), again.paths.begin(), again.paths.end());
    changes.entries_changed = true;
    return true;
}

// Waits for changes and composes what they change, until a signal comes.
bool watch_changes(kel_site_watch& site, kel_folder_watch& folders, const std::string& source_dir, int stop_descriptor,
                   kel_watch_observer* observer) {
    for (;;) {
        if (kel_stop_requested()) return true;
        if (!folders.watch(site.directories())) return cannot_watch(folders);
        // The stop's descriptor wakes the wait however late the signal comes.
        std::array<pollfd, 2> waiting{{{folders.descriptor(), POLLIN, 0}, {stop_descriptor, POLLIN, 0}}};
        const int wait = folders.changes_waiting() ? 0 : -1;
        if (::poll(waiting.data(), waiting.size(), wait) < 0 && errno != EINTR) return true;
        if (kel_stop_requested()) return true;
        if (waiting[0].revents == 0 && !folders.changes_waiting()) continue;
        const auto began = std::chrono::steady_clock::now();
        kel_folder_changes changes;
        if (!take_changes(site, folders, changes)) return cannot_watch(folders);
        if (changes.paths.empty()) continue;
        kel_watch_outcome outcome;
        {
            const composing pages(observer);
            outcome = site.changed(changes.paths, changes.entries_changed);
        }
        report_composition(outcome, source_dir, began);
    }
}

}  // namespace

int kel_run_site_watch(kel_context& ctx, const kel_compose_options& options, kel_watch_observer* observer) {
    // A preview never wants a page that does not end: a loop is stopped at
    // its warning, and a FIFO or a device is refused instead of read.
    ctx.reporter.stopping = true;
    ctx.disk.regular_files_only = true;
    const int stop_descriptor = kel_stop_descriptor();
    kel_folder_watch folders(options.source.empty() ? "." : options.source);
    if (!folders.ready()) {
        cannot_watch(folders);
        return 1;
    }
    left_out_lines lines(observer);
    kel_compose_options watched = options;
    watched.page_lines = &lines;
    kel_site_watch site(ctx, watched);
    const auto began = std::chrono::steady_clock::now();
    std::optional<kel_watch_outcome> first;
    {
        const composing pages(observer);
        first = site.compose_all();
    }
    if (!first) return kel_stop_requested() ? 0 : 1;
    // The first composition writes every line, as a run does; those after
    // it only the lines of the pages that fail or report.
    lines.leaving_out = true;
    // Watched before the message, so that a change made once it is out is seen.
    if (!folders.watch(site.directories())) {
        cannot_watch(folders);
        return 1;
    }
    report_composition(*first, options.source, began);
    if (kel_stop_requested()) return 0;
    std::fprintf(stderr, kel_front_end_text_of<kel_front_end_text::watching>, options.source.c_str());
    std::fflush(stderr);
    return watch_changes(site, folders, options.source, stop_descriptor, observer) ? 0 : 1;
}
