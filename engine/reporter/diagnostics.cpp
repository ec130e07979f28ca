#include "diagnostics.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <time.h>

#include "in_stream.h"
#include "shown_text.h"

namespace {

// Located reports not yet written. A loop can give thousands of them, and a
// write of each would cost more than composing: they go out in large writes,
// when this much is held, when a page ends and when the run ends.
constexpr std::size_t pending_limit = 64 * 1024;
// And at the latest this long after the oldest was raised, as a page that
// runs long reaches a command: well within the tenth of a second in which
// an author expects to see them.
constexpr std::int64_t pending_time_limit_ns = 50'000'000;

// The coarse clock is read without a system call, at a few nanoseconds: a
// loop that warns calls this at every pass.
std::int64_t coarse_now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Appends the text that format and args make, with its control bytes shown
// as escapes, all but its own final newline.
void append_formatted(std::string& out, const char* format, std::va_list args) {
    // Most reports fit the first try, which spares measuring them apart.
    char first[512];
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(first, sizeof first, format, again);
    va_end(again);
    if (length <= 0) return;
    std::string_view text;
    std::string long_text;
    if (static_cast<std::size_t>(length) < sizeof first) {
        text = std::string_view(first, static_cast<std::size_t>(length));
    } else {
        long_text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(long_text.data(), long_text.size(), format, args);
        long_text.pop_back();
        text = long_text;
    }
    if (text.back() == '\n') text.remove_suffix(1);
    kel_append_shown(out, text);
}

void append_number(std::string& text, std::uint64_t number) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    text.append(digits, end.ptr);
}

// The last byte read, as an offset; the first one before anything is read.
std::uint64_t last_read_offset(const kel_in_stream& in) { return in.position() > 0 ? in.position() - 1 : 0; }

}  // namespace

// Works out places, which only reports ever need. Each line is built at the
// end of the pending reports, and its control bytes are shown as escapes,
// so that a name or a value that holds a newline or an escape sequence
// neither splits the line nor reaches the terminal: each report is one line.
struct kel_place_reader {
    // Appends "name:line:column" of the byte at offset of place's input.
    static void append_place(std::string& out, const kel_place& place, std::uint64_t offset) {
        if (place.kind_ == kel_place::kind::loop_body && place.around_ != nullptr)
            return append_place(out, *place.around_, place.at_ + offset);
        kel_append_shown(out, place.name_);
        if (place.in_ == nullptr) return;
        if (const std::optional<kel_in_stream::line_column> at = place.in_->line_and_column(offset)) {
            out += ':';
            append_number(out, at->line);
            out += ':';
            append_number(out, at->column);
        }
    }

    // The place of the innermost level, at offset or at its last byte read,
    // then ": "; nothing outside any composition.
    static void append_place_here(std::string& out, const kel_place* place, const std::optional<std::uint64_t>& at) {
        if (place == nullptr) return;
        append_separated_place(out, *place, at ? *at : place->in_ != nullptr ? last_read_offset(*place->in_) : 0);
    }

    // The same as append_place, then ": " when there was a place to give.
    static void append_separated_place(std::string& out, const kel_place& place, std::uint64_t offset) {
        const std::size_t before = out.size();
        append_place(out, place, offset);
        if (out.size() != before) out += ": ";
    }

    // One note per include that led to the innermost level, innermost first.
    static void append_include_notes(std::string& out, const kel_place* innermost) {
        for (const kel_place* place = innermost; place != nullptr && place->kind_ != kel_place::kind::file;
             place = place->around_)
            if (place->kind_ == kel_place::kind::include && place->around_ != nullptr) {
                append_place(out, *place->around_, place->at_);
                out += ": note: included from here\n";
            }
    }
};

// Builds and counts the reports of one reporter.
struct kel_report_writer {
    // Builds one located report, with its notes, at the end of the pending
    // ones; build appends its text. Places need memory, which may be what ran
    // out: false when the report could not be placed, and is to be written as
    // it is.
    template <typename Build>
    static bool add_located(kel_reporter& r, const std::optional<std::uint64_t>& at, Build&& build) {
        std::string& pending = r.pending_;
        const std::size_t start = pending.size();
        if (start == 0) r.pending_since_ = coarse_now_ns();
        try {
            if (r.line_open_) pending += '\n';
            kel_place_reader::append_place_here(pending, r.innermost_, at);
            build(pending);
            pending += '\n';
            kel_place_reader::append_include_notes(pending, r.innermost_);
        } catch (const std::bad_alloc&) {
            pending.resize(start);
            r.flush();
            return false;
        }
        r.line_open_ = false;
        ++r.written_;
        if (pending.size() >= pending_limit) r.flush();
        return true;
    }

    static void count_unlocated(kel_reporter& r) { ++r.written_; }

    // A report as it always was, byte for byte, formatted straight onto
    // standard error unless it is captured.
    static void write_unlocated(kel_reporter& r, const char* format, std::va_list args) {
        if (r.capture_ == nullptr) {
            std::vfprintf(stderr, format, args);
            return;
        }
        std::va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, again);
        va_end(again);
        if (length <= 0) return;
        const std::unique_lock guard = r.capture_lock();
        const std::size_t start = r.capture_->size();
        r.capture_->resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(r.capture_->data() + start, static_cast<std::size_t>(length) + 1, format, args);
        r.capture_->pop_back();
    }
};

void kel_reporter::flush() {
    if (pending_.empty()) return;
    write_out(pending_);
    pending_.clear();
}

std::unique_lock<std::mutex> kel_reporter::capture_lock() const {
    return capture_guard_ != nullptr ? std::unique_lock(*capture_guard_) : std::unique_lock<std::mutex>();
}

void kel_reporter::flush_if_held_long() {
    if (coarse_now_ns() - pending_since_ >= pending_time_limit_ns) flush();
}

void kel_reporter::write_out(std::string_view text) {
    if (capture_ != nullptr) {
        const std::unique_lock guard = capture_lock();
        capture_->append(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

kel_reporter::~kel_reporter() { flush(); }

void kel_report(kel_reporter& reporter, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const bool placed = reporter.locating &&
                        kel_report_writer::add_located(reporter, std::nullopt,
                                                       [&](std::string& out) { append_formatted(out, format, again); });
    va_end(again);
    if (!placed) {
        kel_report_writer::write_unlocated(reporter, format, args);
        kel_report_writer::count_unlocated(reporter);
    }
    va_end(args);
}

void kel_report_block_cut(kel_reporter& reporter, std::uint64_t opened_at, const char* text) {
    const auto with_note = [&](std::string& out) {
        std::string_view line(text);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        kel_append_shown(out, line);
        out += '\n';
        if (const kel_place* place = reporter.innermost())
            kel_place_reader::append_separated_place(out, *place, opened_at);
        out += "note: the block opened here";
    };
    if (reporter.locating && kel_report_writer::add_located(reporter, std::nullopt, with_note)) return;
    reporter.write_out(text);
    kel_report_writer::count_unlocated(reporter);
}

namespace {

// A warning that cannot be placed is dropped.
void warn_located(kel_reporter& reporter, const std::optional<std::uint64_t>& at, const char* format,
                  std::va_list args) {
    kel_report_writer::add_located(reporter, at, [&](std::string& out) {
        out += "warning: ";
        append_formatted(out, format, args);
    });
}

}  // namespace

void kel_warn(kel_reporter& reporter, const char* format, ...) {
    if (!reporter.locating) return;
    std::va_list args;
    va_start(args, format);
    warn_located(reporter, std::nullopt, format, args);
    va_end(args);
}

void kel_warn_at(kel_reporter& reporter, std::uint64_t at, const char* format, ...) {
    if (!reporter.locating) return;
    std::va_list args;
    va_start(args, format);
    warn_located(reporter, at, format, args);
    va_end(args);
}

std::string kel_shown(std::string_view text) {
    std::string shown;
    kel_append_shown(shown, text);
    return shown;
}

kel_place::kel_place(kel_reporter& reporter, kind what, std::string_view name, const kel_in_stream* in,
                     std::uint64_t at)
    : reporter_(reporter), kind_(what), name_(name), in_(in), at_(at), around_(reporter.innermost_) {
    reporter.innermost_ = this;
}

kel_place::kel_place(kel_reporter& reporter, std::string_view name, const kel_in_stream* in)
    : kel_place(reporter, kind::file, name, in, 0) {}

kel_place::kel_place(kel_reporter& reporter, std::string_view name, const kel_in_stream& in, std::uint64_t included_at)
    : kel_place(reporter, kind::include, name, &in, included_at) {}

kel_place kel_place::loop_body(kel_reporter& reporter, const kel_in_stream& body, std::uint64_t body_start) {
    return kel_place(reporter, kind::loop_body, {}, &body, body_start);
}

kel_place::~kel_place() { reporter_.innermost_ = around_; }

bool kel_reporter::including(std::string_view name) const {
    for (const kel_place* place = innermost_; place != nullptr; place = place->around_)
        if (place->kind_ == kel_place::kind::include && place->name_ == name) return true;
    return false;
}

const kel_in_stream* kel_reporter::template_input() const {
    const kel_in_stream* input = nullptr;
    for (const kel_place* place = innermost_; place != nullptr; place = place->around_)
        if (place->kind_ == kel_place::kind::file && place->in_ != nullptr) input = place->in_;
    return input;
}
