// The directory composer: every template of a directory composed into a
// page of another, one report per page on standard error.
#include "compose_dir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <vector>

#include "bounds.h"
#include "compose_page.h"
#include "context.h"
#include "dependency_names.h"
#include "diagnostics.h"
#include "heap_under_limit.h"
#include "kelvar.h"
#include "memory_shortages.h"
#include "message_report.h"
#include "outcome_ring.h"
#include "own_stack_thread.h"
#include "page_report.h"
#include "page_run.h"
#include "shortage_noting_files.h"
#include "stop_signals.h"
#include "tape.h"
#include "written_files.h"

namespace {

bool compose_one_page(kel_context& ctx, const std::string& source, const std::string& destination, kel_page_run& run) {
    if (source.size() > KEL_PAGE_PATH_LIMIT || destination.size() > KEL_PAGE_PATH_LIMIT) {
        kel_diagnose<kel_message::page_path_too_long>(ctx.reporter, KEL_PAGE_PATH_LIMIT);
        run.failure = kel_page_failure_reason<kel_page_failure::page_path_too_long>(KEL_PAGE_PATH_LIMIT);
        return false;
    }
    return kel_compose_page(ctx, source.c_str(), destination.c_str(), run) == 0;
}

// A call a page made on the run's record of dependencies, kept to be made
// in the page's turn.
struct recorded_call {
    enum kind { page_begun, page_opened, file_opened } what;
    std::string name;
    std::optional<struct stat> status;
};

// What a page composed beside others leaves for its turn on standard error.
struct page_outcome {
    std::string report;  // its line, its diagnostics and how it ended
    // Its located reports in report, when each is written once a composition.
    std::vector<kel_report_mark> marks;
    std::uint64_t reports = 0;
    bool composed = false;
    bool done = false;
    std::vector<recorded_call> calls;
    // The record reports a name it cannot spell where the run first opens
    // it: such a page is composed again in its turn, in the run's context.
    bool again_in_turn = false;
    // It met a shortage of descriptors or memory, which it may not have met
    // alone, or it threw.
    bool short_of_resources = false;
};

// A page's place among those composed ahead of the report going out: its
// outcome, and while a job composes it, the outcome being captured.
struct page_place {
    page_outcome outcome;
    page_outcome* composing = nullptr;
};

// Keeps a page's calls on the record of dependencies for its turn.
class recorded_calls final : public kel_composed_files {
public:
    explicit recorded_calls(page_outcome& outcome) : outcome_(outcome) {}

    void begin_page(std::string_view page) override {
        page_ = page;
        outcome_.calls.push_back({recorded_call::page_begun, std::string(page), std::nullopt});
    }
    void page_opened(const struct stat& status) override {
        outcome_.calls.push_back({recorded_call::page_opened, {}, status});
    }
    void opened(std::string_view file, const struct stat* status) override {
        std::string spelled;
        if (!opened_any_ && !kel_spell_dependency_name(page_, kel_dependency_role::target, spelled))
            outcome_.again_in_turn = true;
        if (!kel_spell_dependency_name(file, kel_dependency_role::prerequisite, spelled)) outcome_.again_in_turn = true;
        opened_any_ = true;
        outcome_.calls.push_back(
            {recorded_call::file_opened, std::string(file), status ? std::optional(*status) : std::nullopt});
    }

private:
    page_outcome& outcome_;
    std::string page_;
    bool opened_any_ = false;
};

void make_calls(kel_composed_files& record, const std::vector<recorded_call>& calls) {
    for (const recorded_call& call : calls) {
        switch (call.what) {
        case recorded_call::page_begun: record.begin_page(call.name); break;
        case recorded_call::page_opened: record.page_opened(*call.status); break;
        case recorded_call::file_opened: record.opened(call.name, call.status ? &*call.status : nullptr); break;
        }
    }
}

// A page's template and its page, made from the listing into room kept
// from page to page.
struct page_paths {
    std::string source;
    std::string destination;
};

// Pages from first up to end, of those listed.
struct page_span {
    std::size_t first = 0;
    std::size_t end = SIZE_MAX;
};

std::size_t compose_in_turn(kel_context& ctx, const kel_listed_pages& pages, kel_page_run& run,
                            const kel_page_report& report, kel_page_tables tables, kel_page_observer* observer,
                            page_span span = {});

// The pages of an isolated run, composed on several threads. Each thread
// composes in a context of its own, which shares nothing with the others
// but the file system; the run's own context writes each page's report in
// its turn and counts its diagnostics.
//
// A page composed beside others can run short of descriptors or memory
// where it would not alone, and a run under a limit must give what one job
// gives: a page that met such a shortage, or that threw, ends the jobs, and
// once none composes any more the run's thread composes it again, and every
// page that no job composed, in its turn as one job does.
class pages_at_once {
public:
    pages_at_once(kel_context& run, const kel_listed_pages& pages, kel_page_run& page_run,
                  const kel_page_report& report, kel_page_observer* observer)
        : run_(run),
          pages_(pages),
          report_(report),
          page_run_(page_run),
          observer_(observer),
          record_(run.composed_files),
          once_(run.reporter.once()),
          leaving_out_(report.leaves_out_clean_pages()) {}

    std::size_t compose(unsigned jobs) {
        kel_count_memory_shortages();
        kel_share_one_heap_under_address_limit();
        places_ = kel_outcome_ring<page_place>(pages_ahead_per_job * std::max(jobs, 1U));
        start_jobs(std::min<std::size_t>(jobs, pages_.size()));
        if (jobs_.empty()) {
            // What the jobs would have needed is given back first: a run
            // whose limits leave no thread may have little memory to spare.
            places_ = kel_outcome_ring<page_place>(1);
            std::vector<std::unique_ptr<kel_own_stack_thread>>().swap(jobs_);
            return compose_in_turn(run_, pages_, page_run_, report_, kel_page_tables::isolated, observer_);
        }
        try {
            const std::size_t failed = write_reports_in_turn();
            end_jobs();
            return failed;
        } catch (...) {
            end_jobs();
            throw;
        }
    }

private:
    // A thread that cannot start, for want of memory or of threads, leaves
    // fewer jobs, or none.
    void start_jobs(std::size_t wanted) {
        try {
            jobs_.reserve(wanted);
            while (jobs_.size() < wanted)
                jobs_.push_back(std::make_unique<kel_own_stack_thread>([this] { compose_pages(); }));
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        const std::lock_guard lock(mutex_);
        threads_ = jobs_.size();
    }

    // The jobs take no more pages, and end with the one they compose. Their
    // stacks are given back, for the pages composed alone after them.
    void end_jobs() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        room_.notify_all();
        jobs_.clear();
    }

    void compose_pages() {
        try {
            compose_pages_in_context();
        } catch (...) {
            // Not even a context to compose in: the pages are left to their turn.
            stopped_ = true;
        }
        const std::lock_guard lock(mutex_);
        ++threads_done_;
        turn_.notify_all();
        // A job that ended the jobs leaves none waiting for a place.
        room_.notify_all();
    }

    void compose_pages_in_context() {
        kel_shortage_noting_files files(run_.disk.system());
        kel_context ctx;
        ctx.disk.use(files);
        ctx.disk.regular_files_only = run_.disk.regular_files_only;
        ctx.buffered_forms = run_.buffered_forms;
        ctx.reporter.locating = run_.reporter.locating;
        ctx.reporter.stopping = run_.reporter.stopping;
        ctx.reporter.form = run_.reporter.form;
        const kel_fixed_standard_error standard_error(ctx.disk.written(), ctx.disk.system());
        kel_page_run run(page_run_);
        page_paths paths;
        for (std::size_t i = next_++; i < pages_.size() && !stopped_ && !kel_stop_requested(); i = next_++) {
            if (!wait_for_room(i)) break;
            pages_.source_into(i, paths.source);
            pages_.destination_into(i, paths.destination);
            page_outcome outcome = compose_noting_shortages(ctx, files, run, i, paths);
            if (outcome.short_of_resources) stopped_ = true;
            const std::lock_guard lock(mutex_);
            page_place& place = places_.at(i);
            place.composing = nullptr;
            outcome.done = true;
            place.outcome = std::move(outcome);
            // Only the page whose turn it is wakes the writer.
            if (i == awaited_) turn_.notify_all();
        }
    }

    // A job goes no further ahead of the reports going out than the ring
    // has places: false when the jobs end meanwhile. One that waits goes on
    // once half the ring is free, not at every report, so that the jobs
    // and the run's thread do not wake each other at every page.
    bool wait_for_room(std::size_t i) {
        std::unique_lock lock(mutex_);
        if (places_.has_room_for(i)) return !stopped_;
        ++waiting_for_room_;
        room_.wait(lock, [&] { return places_.has_room_for(i + places_.width() / 2) || stopped_; });
        --waiting_for_room_;
        return !stopped_;
    }

    // The page composed in the job's context, and whether it met a shortage
    // there: a call on its files that failed for want of a descriptor or
    // memory, an allocation that found no memory (reported and gone on
    // from, or thrown), or anything else thrown.
    page_outcome compose_noting_shortages(kel_context& ctx, kel_shortage_noting_files& files, kel_page_run& run,
                                          std::size_t i, const page_paths& paths) {
        page_outcome outcome;
        files.forget_shortage();
        const std::uint64_t shortages_before = kel_memory_shortages_here();
        try {
            compose_page(ctx, run, i, paths, outcome);
        } catch (...) {
            outcome.short_of_resources = true;
            ctx.composed_files = nullptr;
            // What the page held back goes with the page's capture, not to
            // standard error when the context goes.
            try {
                ctx.reporter.flush();
            } catch (const std::bad_alloc&) {
            }
        }
        ctx.reporter.capture_into(nullptr);
        if (files.met_shortage() || kel_memory_shortages_here() != shortages_before) outcome.short_of_resources = true;
        return outcome;
    }

    void compose_page(kel_context& ctx, kel_page_run& run, std::size_t i, const page_paths& paths,
                      page_outcome& outcome) {
        outcome.report = report_.begun(paths.source, paths.destination);
        ctx.reporter.capture_into(&outcome.report, &captures_, once_ != nullptr ? &outcome.marks : nullptr);
        show_while_composed(i, outcome);
        const std::uint64_t before = ctx.reporter.written();
        ctx.reporter.line_open(true);
        kel_var_clear(ctx.variables);
        if (observer_ != nullptr) observer_->composing(ctx, i);
        recorded_calls calls(outcome);
        if (record_ != nullptr) ctx.composed_files = &calls;
        run.composing(i);
        outcome.composed = compose_one_page(ctx, paths.source, paths.destination, run);
        if (record_ != nullptr) ctx.composed_files = nullptr;
        if (observer_ != nullptr) observer_->composed(ctx, i, outcome.composed);
        ctx.reporter.line_open(false);
        ctx.reporter.flush();
        ctx.reporter.write_out(report_.ended(outcome.composed, run));
        outcome.reports = ctx.reporter.written() - before;
    }

    // The page's report, as it is captured, may be shown while it is
    // composed, once its turn has come: a page that runs long shows its
    // reports as it goes, as on one job. Not while dependencies are
    // recorded, where a page may be composed again in its turn.
    void show_while_composed(std::size_t i, page_outcome& outcome) {
        if (record_ != nullptr) return;
        const std::lock_guard lock(mutex_);
        places_.at(i).composing = &outcome;
    }

    // A page's report from some byte on, with the marks of the reports in it.
    struct report_part {
        std::string text;
        std::vector<kel_report_mark> marks;  // at their places in text
    };

    // Text from its byte from on, with its marks, of the report of page i.
    static report_part part_of(const std::string& report, const std::vector<kel_report_mark>& marks, std::size_t from) {
        report_part part;
        from = std::min(from, report.size());
        part.text = report.substr(from);
        for (const kel_report_mark& mark : marks) {
            if (mark.begin < from) continue;
            kel_report_mark& moved = part.marks.emplace_back(mark);
            moved.begin -= from;
            moved.end -= from;
        }
        return part;
    }

    // What page i has captured since shown bytes of it went out, taken
    // under the lock that the run's thread waits with. A capture grows by
    // whole reports, so that none is split between two parts.
    report_part newly_captured(std::size_t i, std::size_t shown) {
        const page_outcome* composing = places_.at(i).composing;
        if (composing == nullptr) return {};
        const std::lock_guard guard(captures_);
        return part_of(composing->report, composing->marks, shown);
    }

    // What a part of page i's report writes: with each report written once
    // a composition, those that an earlier page wrote are left out.
    std::string to_write(std::size_t i, const report_part& part, bool& line_owed) {
        if (once_ == nullptr) return part.text;
        return once_->filtered(part.text, part.marks, i, line_owed);
    }

    // A stop is noticed within a wait: the jobs are then interrupted until
    // they have left their pages, since one may wait in a call (an open of
    // a FIFO) that only a signal to that very thread ends. Meanwhile what
    // the page has captured goes out.
    // What of the awaited page's report has gone out while it was composed.
    struct shown_part {
        std::size_t captured = 0;  // bytes of its capture
        std::string written;       // what they wrote
        bool line_owed = false;
        // What they are to write but did not yet: the page's line alone,
        // while clean pages' lines are left out.
        std::string held;
    };

    // The beginning of page i's line.
    std::string begun_of(std::size_t i) const { return report_.begun(pages_.source(i), pages_.destination(i)); }

    // Writes what the page wrote since shown, unless it is its line alone,
    // which waits while clean pages' lines are left out.
    void show(std::size_t i, const std::string& written, shown_part& shown) {
        std::string text = std::exchange(shown.held, std::string()) + written;
        if (leaving_out_ && shown.written.empty() && text == begun_of(i)) {
            shown.held = std::move(text);
            return;
        }
        shown.written += text;
        run_.reporter.write_out(text);
        std::fflush(stderr);
    }

    template <typename Predicate>
    void wait_for_turn(std::unique_lock<std::mutex>& lock, Predicate turn_came, std::size_t i, shown_part& shown) {
        while (!turn_.wait_for(lock, std::chrono::milliseconds(20), turn_came)) {
            if (kel_stop_requested())
                for (const std::unique_ptr<kel_own_stack_thread>& job : jobs_) kel_interrupt_thread(job->handle());
            const report_part more = newly_captured(i, shown.captured);
            if (more.text.empty()) continue;
            shown.captured += more.text.size();
            lock.unlock();
            show(i, to_write(i, more, shown.line_owed), shown);
            lock.lock();
        }
    }

    // Writes each page's report as soon as the pages before it have theirs.
    // Pages that are ready in their turn go out together, in one write: the
    // same bytes, each still out as soon as the pages before it are, at far
    // fewer writes and wake-ups than one a page.
    std::size_t write_reports_in_turn() {
        std::size_t failed = 0;
        std::string ready;
        std::uint64_t ready_reports = 0;
        const auto write_ready = [&] {
            if (!ready.empty()) {
                run_.reporter.write_out(ready);
                std::fflush(stderr);
                ready.clear();
            }
            run_.reporter.add_written(ready_reports);
            ready_reports = 0;
        };
        shown_part shown;  // of the awaited page's report
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            page_outcome outcome;
            {
                std::unique_lock lock(mutex_);
                const auto turn_came = [&] { return places_.at(i).outcome.done || threads_done_ == threads_; };
                if (!turn_came()) {
                    lock.unlock();
                    write_ready();
                    lock.lock();
                    awaited_ = i;
                    wait_for_turn(lock, turn_came, i, shown);
                }
                outcome = places_.take(i).outcome;
                if (waiting_for_room_ > 0) room_.notify_all();
            }
            // What went out while it was composed is not written twice.
            const shown_part went_out = std::exchange(shown, shown_part{});
            // As one thread does, a stopped run ends with the page it was
            // composing, its line out as it is under a run.
            if (kel_stop_requested() && !outcome.done) {
                ready += went_out.held;
                break;
            }
            // The jobs ended without it, or it met a shortage: it is
            // composed alone, as one job composes it.
            if (!outcome.done || (outcome.short_of_resources && !kel_stop_requested())) {
                write_ready();
                end_jobs();
                failed += compose_again_in_turn(i, went_out.written);
                continue;
            }
            if (outcome.again_in_turn) {
                write_ready();
                failed += compose_again_in_turn(i);
                continue;
            }
            if (record_ != nullptr) make_calls(*record_, outcome.calls);
            bool line_owed = went_out.line_owed;
            ready += written_in_turn(i, went_out,
                                     to_write(i, part_of(outcome.report, outcome.marks, went_out.captured), line_owed),
                                     outcome.composed);
            ready_reports += outcome.reports;
            if (!outcome.composed) ++failed;
            if (kel_stop_requested()) break;
        }
        write_ready();
        return failed;
    }

    // What page i writes in its turn, rest being what it wrote that had not
    // gone out: nothing when it composed and wrote nothing, while such
    // pages' lines are left out.
    std::string written_in_turn(std::size_t i, const shown_part& went_out, std::string rest, bool composed) const {
        if (!leaving_out_ || !composed || !went_out.written.empty()) return went_out.held + rest;
        const std::string begun = begun_of(i);
        if (!kel_page_report::only_line(went_out.held + rest, begun)) return went_out.held + rest;
        report_.left_out(begun);
        return {};
    }

    // The page composed again, in the run's context, as one thread composes
    // it. When the beginning of its report went out while a job composed
    // it, its report is taken whole first, and goes out but for that
    // beginning where it begins so, as it does unless the job's run met
    // its shortage before it.
    std::size_t compose_again_in_turn(std::size_t i, const std::string& went_out = {}) {
        kel_page_run run(page_run_);
        if (went_out.empty())
            return compose_in_turn(run_, pages_, run, report_, kel_page_tables::isolated, observer_, {i, i + 1});
        std::string report;
        std::size_t failed = 0;
        {
            const captured_reports capture(run_.reporter, report);
            failed = compose_in_turn(run_, pages_, run, report_, kel_page_tables::isolated, observer_, {i, i + 1});
        }
        const std::string_view whole = report;
        run_.reporter.write_out(whole.starts_with(went_out) ? whole.substr(went_out.size()) : whole);
        std::fflush(stderr);
        return failed;
    }

    // What a reporter writes goes to text for as long as this lives.
    class captured_reports {
    public:
        captured_reports(kel_reporter& reporter, std::string& text) : reporter_(reporter) {
            reporter.capture_into(&text);
        }
        ~captured_reports() { reporter_.capture_into(nullptr); }
        captured_reports(const captured_reports&) = delete;
        captured_reports& operator=(const captured_reports&) = delete;

    private:
        kel_reporter& reporter_;
    };

    kel_context& run_;
    const kel_listed_pages& pages_;
    const kel_page_report& report_;
    // The run's own, which its thread composes with when no job can start;
    // each job, and each page composed again, starts from a copy.
    kel_page_run& page_run_;
    kel_page_observer* observer_;
    kel_composed_files* record_;
    // Each report written once in the composition, in the listing's order,
    // or null.
    kel_report_once* once_;
    // Whether the lines of pages that composed and wrote nothing are left out.
    bool leaving_out_;
    // The outcomes of the pages composed ahead of the report going out, and
    // of those being composed, which may be shown as they are captured
    // (guarded by mutex_; the reports being captured by captures_). The
    // jobs wait for a place, so that a run holds no more outcomes at once
    // than there are places, however many pages it has.
    static constexpr std::size_t pages_ahead_per_job = 64;
    kel_outcome_ring<page_place> places_{1};
    std::condition_variable room_;  // a place was emptied
    std::size_t waiting_for_room_ = 0;
    std::mutex captures_;
    std::atomic<std::size_t> next_{0};
    // Set once a page met a shortage: the jobs take no more pages.
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable turn_;
    std::size_t threads_ = 0;
    std::size_t threads_done_ = 0;
    std::size_t awaited_ = SIZE_MAX;  // the page the writer waits for
    // Last, so that they end before anything they use goes.
    std::vector<std::unique_ptr<kel_own_stack_thread>> jobs_;
};

// A page's report line held until the page writes anything, when clean
// pages' lines are left out. A page that leaves without its outcome (it
// threw) leaves with its line out, as it would be had it not been held:
// whatever it wrote follows it there.
class held_line {
public:
    held_line(kel_reporter& reporter, bool holding, std::string line) : reporter_(reporter), holding_(holding) {
        if (holding_) reporter_.hold_until_written(std::move(line));
    }
    ~held_line() {
        if (!holding_) return;
        std::string line;
        if (!reporter_.take_held(line)) return;
        try {
            reporter_.write_out(line);
        } catch (const std::bad_alloc&) {
        }
    }
    held_line(const held_line&) = delete;
    held_line& operator=(const held_line&) = delete;

    // The page's outcome, once it is composed: after its line when the line
    // went out or the page failed; nothing for a page that composed and
    // wrote nothing, whose line is left out.
    std::string outcome(const kel_page_report& report, std::string ended, bool composed) {
        if (!holding_) return ended;
        // Its reports held back would write its line.
        reporter_.flush();
        std::string line;
        if (!reporter_.take_held(line)) return ended;
        if (!composed) return line + ended;
        report.left_out(line);
        return {};
    }

private:
    kel_reporter& reporter_;
    bool holding_;
};

// One page after another in the run's context, each page's outcome going
// out with the next page's line in one write: the same bytes in the same
// order, each line still out before its page is composed, at one write a
// page instead of two.
std::size_t compose_in_turn(kel_context& ctx, const kel_listed_pages& pages, kel_page_run& run,
                            const kel_page_report& report, kel_page_tables tables, kel_page_observer* observer,
                            page_span span) {
    std::size_t failed = 0;
    std::string outcome;
    const bool leaving_out = report.leaves_out_clean_pages();
    std::string source;
    std::string destination;
    for (std::size_t i = span.first; i < std::min(span.end, pages.size()); ++i) {
        pages.source_into(i, source);
        pages.destination_into(i, destination);
        std::string begun = report.begun(source, destination);
        ctx.reporter.flush();
        ctx.reporter.write_out(leaving_out ? outcome : outcome + begun);
        std::fflush(stderr);
        held_line line(ctx.reporter, leaving_out, std::move(begun));
        ctx.reporter.line_open(true);
        ctx.reporter.composing_page(i);
        if (tables == kel_page_tables::isolated) kel_var_clear(ctx.variables);
        if (observer != nullptr) observer->composing(ctx, i);
        run.composing(i);
        const bool composed = compose_one_page(ctx, source, destination, run);
        if (observer != nullptr) observer->composed(ctx, i, composed);
        ctx.reporter.composing_page(kel_reporter::no_page);
        // A located diagnostic ended the line; the outcome then starts one.
        ctx.reporter.line_open(false);
        outcome = line.outcome(report, report.ended(composed, run), composed);
        if (!composed) ++failed;
        if (kel_stop_requested()) break;
    }
    ctx.reporter.flush();
    ctx.reporter.write_out(outcome);
    std::fflush(stderr);
    return failed;
}

}  // namespace

bool kel_is_template_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot);
    return extension == ".kel" || extension == ".kelmora";
}

namespace {

// The destination is a prefix, not a folder: "../out" writes "../outabout.html",
// as it always has. Under --where that is told, once a listing, in the
// destination's name.
void warn_destination_without_slash(kel_context& ctx, std::string_view destination_dir, const kel_listed_pages& pages) {
    if (destination_dir.empty() || destination_dir.back() == '/' || pages.empty()) return;
    const kel_place place(ctx.reporter, destination_dir, nullptr);
    kel_warning_here<kel_warning::destination_without_slash>(ctx.reporter, kel_shown(destination_dir).c_str(),
                                                             kel_shown(pages.destination(0)).c_str());
}

}  // namespace

std::optional<kel_listed_pages> kel_list_pages(kel_context& ctx, const char* source_dir, const char* destination_dir,
                                               const char* extension) {
    std::vector<std::string> names;
    if (!ctx.disk.system().list_names(source_dir, names)) {
        // Without places the status alone tells, as it always has.
        if (ctx.reporter.locating)
            kel_diagnose<kel_message::listing_unread>(ctx.reporter, source_dir, std::strerror(errno));
        return std::nullopt;
    }
    // Every template entry, read whole before any page is written: no page
    // may be written over one of them.
    kel_listed_pages pages(source_dir, destination_dir, extension);
    std::size_t templates = 0;
    std::size_t bytes = 0;
    for (const std::string& name : names)
        if (kel_is_template_name(name)) {
            ++templates;
            bytes += name.size();
        }
    pages.reserve(templates, bytes);
    for (const std::string& name : names)
        if (kel_is_template_name(name)) pages.add(name);
    if (ctx.reporter.locating) warn_destination_without_slash(ctx, destination_dir, pages);
    return pages;
}

namespace {

// Each report raised inside the pages written once, by the first page that
// meets it, for as long as this lives; a composition ends with those that
// more pages met, again, with their number.
class reports_once {
public:
    explicit reports_once(kel_reporter& reporter) : reporter_(reporter) { reporter.write_once(&once_); }
    ~reports_once() {
        reporter_.write_once(nullptr);
        reporter_.composing_page(kel_reporter::no_page);
    }
    reports_once(const reports_once&) = delete;
    reports_once& operator=(const reports_once&) = delete;

    void write_repeated() {
        const std::string repeated = once_.repeated(reporter_.form == kel_report_form::json);
        if (repeated.empty()) return;
        reporter_.flush();
        reporter_.write_out(repeated);
        std::fflush(stderr);
    }

private:
    kel_reporter& reporter_;
    kel_report_once once_;
};

std::size_t compose_listed_pages(kel_context& ctx, const kel_listed_pages& pages, kel_page_run& run,
                                 const kel_compose_options& options, kel_page_observer* observer) {
    const kel_page_report report(options);
    if (options.tables == kel_page_tables::isolated && options.jobs > 1 && pages.size() > 1 &&
        kel_own_stack_thread::stack_available()) {
        ctx.reporter.flush();
        return pages_at_once(ctx, pages, run, report, observer).compose(options.jobs);
    }
    return compose_in_turn(ctx, pages, run, report, options.tables, observer);
}

}  // namespace

std::size_t kel_compose_pages(kel_context& ctx, const kel_listed_pages& pages, kel_page_run& run,
                              const kel_compose_options& options, kel_page_observer* observer) {
    // Without places there is no report to tell apart from another.
    if (!ctx.reporter.locating || ctx.reporter.each_page_whole)
        return compose_listed_pages(ctx, pages, run, options, observer);
    reports_once once(ctx.reporter);
    const std::size_t failed = compose_listed_pages(ctx, pages, run, options, observer);
    once.write_repeated();
    return failed;
}

int kel_compose_dir(kel_context& ctx, const kel_compose_options& options, std::size_t& failed_pages) {
    failed_pages = 0;
    // Nothing here redirects standard error. Taken before the listing is
    // opened, a closed descriptor 2 stays unfixed instead of becoming the
    // listing's.
    const kel_fixed_standard_error standard_error(ctx.disk.written(), ctx.disk.system());
    const std::optional<kel_listed_pages> pages = kel_list_pages(
        ctx, options.source.c_str(), options.destination.c_str(), options.extension.c_str());
    if (!pages) return -1;
    kel_page_run run(*pages);
    failed_pages = kel_compose_pages(ctx, *pages, run, options, nullptr);
    return 0;
}
