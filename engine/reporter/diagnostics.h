// Every diagnostic of the engine and the composers goes to standard error
// through here. By default each is written as it always was; when places are
// asked for (--where), each is preceded by the file, line and column that the
// composition stands at and by its severity, as a compiler writes them, and
// followed by the chain of includes that led there, and warnings are given
// for mistakes that lose text without a word. Placed reports can be written
// as JSON instead, one object a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report_once.h"

class kel_in_stream;
class kel_place;

// How placed reports are written: "FILE:LINE:COL: error: ..." lines with a
// note line per include, or one JSON object a line that holds the notes.
enum class kel_report_form : unsigned char { text, json };

// What a run reports and how: whether places are asked for, the levels being
// composed, the reports held back and the counts that --strict judges by.
// Each run has its own, in its context.
class kel_reporter {
public:
    kel_reporter() = default;
    kel_reporter(const kel_reporter&) = delete;
    kel_reporter& operator=(const kel_reporter&) = delete;
    // Writes what is still held back.
    ~kel_reporter();

    // Whether places are asked for (--where): diagnostics then carry their
    // place and warnings are given, and input streams keep what places need
    // of bytes that they cannot read again. Set before anything is composed.
    bool locating = false;
    // Whether a composition that cannot be trusted to end (a loop past its
    // warning) is stopped there and its page failed. Set with locating.
    bool stopping = false;
    // How placed reports are written. Set with locating.
    kel_report_form form = kel_report_form::text;
    // Whether every page writes every report it meets, as one composed
    // alone does, where a report that an earlier page of the composition
    // wrote would otherwise be left out: the preview reads each page's
    // reports from standard error to show them on the page.
    bool each_page_whole = false;

    // While set, reports raised inside a page go through once: one that an
    // earlier page of the composition wrote is counted there and not
    // written (null: every report is written).
    void write_once(kel_report_once* once) { once_ = once; }
    kel_report_once* once() const { return once_; }
    // The page being composed, by its number among the composition's pages,
    // which tells once the pages apart; no_page between pages.
    static constexpr std::size_t no_page = SIZE_MAX;
    void composing_page(std::size_t page) { page_ = page; }

    // The innermost level being composed, or null.
    const kel_place* innermost() const { return innermost_; }
    // The input of the outermost template being composed, or null.
    const kel_in_stream* template_input() const;
    // Whether an include of that name is being composed around the innermost level.
    bool including(std::string_view name) const;

    // Diagnostics and warnings written so far.
    std::uint64_t written() const { return written_; }
    // Compositions stopped so far under stopping.
    std::uint64_t stopped() const { return stopped_; }
    // Counts a composition stopped under stopping, whose page then fails.
    void composition_stopped() { ++stopped_; }

    // Standard error holds a line that is not ended yet: the next located
    // diagnostic ends it first, so that each one starts a line of its own.
    void line_open(bool open) { line_open_ = open; }

    // Writes the located reports held back so far. They are held so that
    // many of them go out in few writes: whatever else writes on standard
    // error calls this first, and so does the end of each page and of the run.
    void flush();
    // Writes them once the oldest has been held for a while, so that a page
    // that runs long, or never ends, shows its reports as it goes. Cheap
    // enough for every command: nothing held is one test.
    void flush_when_due() {
        if (!pending_.empty()) [[unlikely]]
            flush_if_held_long();
    }

    // From now on, what would go to standard error is appended to text
    // instead (null: standard error again), so that a page composed beside
    // others keeps its lines to be written in its turn.
    // With a guard, each append holds it, so that another thread may read
    // what was captured so far. With marks, each located report captured is
    // marked there, for a filter that writes each report once (report_once.h)
    // to take it out in the page's turn.
    void capture_into(std::string* text, std::mutex* guard = nullptr, std::vector<kel_report_mark>* marks = nullptr) {
        capture_ = text;
        capture_guard_ = guard;
        marks_ = text != nullptr ? marks : nullptr;
    }
    // Writes text where reports go: standard error, or the capture.
    void write_out(std::string_view text);

    // Holds text to go out before whatever is written next where reports go,
    // and not at all when nothing is: a watch leaves out the report line of
    // a page that writes nothing, though a page that does writes its line
    // first, as it always has, and at once.
    void hold_until_written(std::string text) { held_ = std::move(text); }
    // Whether the held text is still held: it is then given into text, and
    // no longer held.
    bool take_held(std::string& text);
    // Counts the reports of another reporter, whose text was written here.
    void add_written(std::uint64_t count) { written_ += count; }

private:
    void flush_if_held_long();
    std::unique_lock<std::mutex> capture_lock() const;

    friend class kel_place;
    friend struct kel_report_writer;
    const kel_place* innermost_ = nullptr;
    std::uint64_t written_ = 0;
    std::uint64_t stopped_ = 0;
    bool line_open_ = false;
    std::string pending_;
    // When the oldest of the pending reports was raised, on a coarse clock.
    std::int64_t pending_since_ = 0;
    void write_held();
    void put(std::string_view text);
    std::string held_;
    std::string* capture_ = nullptr;
    std::mutex* capture_guard_ = nullptr;
    kel_report_once* once_ = nullptr;
    std::size_t page_ = no_page;
    std::vector<kel_report_mark>* marks_ = nullptr;
    // The marks of the pending reports, at their places in pending_.
    std::vector<kel_report_mark> pending_marks_;
};

// Writes one diagnostic, formatted as by printf.
[[gnu::format(printf, 2, 3)]] void kel_report(kel_reporter& reporter, const char* format, ...);

// The diagnostic of a block that the end of input cut off, with where the
// block opened: opened_at is the offset of its "<@"'s '@' in the input.
void kel_report_block_cut(kel_reporter& reporter, std::uint64_t opened_at, const char* text);

// Writes one warning, when places are asked for, at the last character read,
// or at the offset at in the input being composed.
[[gnu::format(printf, 2, 3)]] void kel_warn(kel_reporter& reporter, const char* format, ...);
[[gnu::format(printf, 3, 4)]] void kel_warn_at(kel_reporter& reporter, std::uint64_t at, const char* format, ...);

// A name or path as a warning shows it: control bytes, which would break the
// warning's line, written as escapes.
std::string kel_shown(std::string_view text);

// One level of what is being composed, for as long as it lives: a template,
// an include or a loop body, read from a stream. Diagnostics are placed in
// the innermost level.
class kel_place {
public:
    // A template, read from in once it is open (null until then).
    kel_place(kel_reporter& reporter, std::string_view name, const kel_in_stream* in);
    // An included file or variable text, whose "?i" lies at included_at in
    // the input of the level around it.
    kel_place(kel_reporter& reporter, std::string_view name, const kel_in_stream& in, std::uint64_t included_at);
    // A loop body: its text is the input of the level around it from
    // body_start on, so that its places are that level's.
    static kel_place loop_body(kel_reporter& reporter, const kel_in_stream& body, std::uint64_t body_start);
    ~kel_place();
    kel_place(const kel_place&) = delete;
    kel_place& operator=(const kel_place&) = delete;

private:
    enum class kind { file, include, loop_body };
    kel_place(kel_reporter& reporter, kind what, std::string_view name, const kel_in_stream* in, std::uint64_t at);

    friend class kel_reporter;
    friend struct kel_place_reader;
    kel_reporter& reporter_;
    kind kind_;
    std::string_view name_;
    const kel_in_stream* in_;
    // include: the "?i" in the level around; loop body: where its text starts there.
    std::uint64_t at_;
    const kel_place* around_;
};
