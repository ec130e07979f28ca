#include "diagnostics.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <time.h>
#include <utility>

#include "in_stream.h"
#include "json_text.h"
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

// The text that format and args make, all but its own final newline. Most
// reports fit the first try, which spares measuring them apart.
class formatted_text {
public:
    formatted_text(const char* format, std::va_list args) {
        std::va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(first_, sizeof first_, format, again);
        va_end(again);
        if (length <= 0) return;
        if (static_cast<std::size_t>(length) < sizeof first_) {
            text_ = std::string_view(first_, static_cast<std::size_t>(length));
        } else {
            long_text_.resize(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(long_text_.data(), long_text_.size(), format, args);
            long_text_.pop_back();
            text_ = long_text_;
        }
        if (text_.back() == '\n') text_.remove_suffix(1);
    }
    formatted_text(const formatted_text&) = delete;
    formatted_text& operator=(const formatted_text&) = delete;

    std::string_view text() const { return text_; }

private:
    char first_[512];
    std::string long_text_;
    std::string_view text_;
};

std::string_view without_final_newline(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

void append_number(std::string& text, std::uint64_t number) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    text.append(digits, end.ptr);
}

// The last byte read, as an offset; the first one before anything is read.
std::uint64_t last_read_offset(const kel_in_stream& in) { return in.position() > 0 ? in.position() - 1 : 0; }

// A file and, when it can be told, the line and column in it.
struct file_place {
    std::string_view name;
    std::optional<kel_line_column> at;
};

// What one placed report says: at its place, its severity and its words,
// and a note of where its block opened when the end of input cut it off.
enum class severity : unsigned char { error, warning };

const char* severity_name(severity level) { return level == severity::error ? "error" : "warning"; }

struct report_parts {
    severity level;
    std::string_view message;
    std::optional<std::uint64_t> at;  // in the innermost input; its last byte read when not given
    std::optional<std::uint64_t> block_opened_at;
};

constexpr std::string_view block_opened_note = "the block opened here";
constexpr std::string_view included_note = "included from here";

}  // namespace

// Works out places, which only reports ever need, and writes them in the
// form asked for. Each report is built at the end of the pending ones, and
// its control bytes are shown as escapes (in both forms: a JSON reader sees
// the words that a terminal shows), so that a name or a value that holds a newline or an escape
// sequence neither splits the line nor reaches the terminal: each report is
// one line, and each of its notes one more in the text form.
struct kel_place_reader {
    // The file, line and column of the byte at offset of place's input.
    static file_place locate(const kel_place& place, std::uint64_t offset) {
        if (place.kind_ == kel_place::kind::loop_body && place.around_ != nullptr)
            return locate(*place.around_, place.at_ + offset);
        file_place found{place.name_, std::nullopt};
        if (place.in_ != nullptr) found.at = place.in_->line_and_column(offset);
        return found;
    }

    // The place of the innermost level, at offset or at its last byte read;
    // nothing outside any composition.
    static std::optional<file_place> locate_here(const kel_place* place, const std::optional<std::uint64_t>& at) {
        if (place == nullptr) return std::nullopt;
        return locate(*place, at ? *at : place->in_ != nullptr ? last_read_offset(*place->in_) : 0);
    }

    // The "?i" of each include that led to the innermost level, innermost first.
    template <typename Visit>
    static void for_each_include(const kel_place* innermost, Visit&& visit) {
        for (const kel_place* place = innermost; place != nullptr && place->kind_ != kel_place::kind::file;
             place = place->around_)
            if (place->kind_ == kel_place::kind::include && place->around_ != nullptr)
                visit(locate(*place->around_, place->at_));
    }
};

namespace {

// "name:line:column", then ": " when there was anything to give.
void append_text_place(std::string& out, const file_place& place) {
    const std::size_t before = out.size();
    kel_append_shown(out, place.name);
    if (place.at) {
        out += ':';
        append_number(out, place.at->line);
        out += ':';
        append_number(out, place.at->column);
    }
    if (out.size() != before) out += ": ";
}

void append_text_note(std::string& out, const file_place& place, std::string_view note) {
    append_text_place(out, place);
    out += "note: ";
    out += note;
    out += '\n';
}

// Where a report was built: whether it stands at a line and column, and
// where its include notes begin in the text it was built in.
struct built_report {
    bool placed;
    std::size_t includes;
};

bool at_line_and_column(const std::optional<file_place>& here) { return here && here->at; }

// A compiler's lines: the report, then a note line each for where its block
// opened and for every include that led there.
built_report append_text_report(std::string& out, const kel_place* innermost, const report_parts& report) {
    const std::optional<file_place> here = kel_place_reader::locate_here(innermost, report.at);
    if (here) append_text_place(out, *here);
    // A diagnostic outside any composition has no place: it is the line it always was.
    if (here || report.level != severity::error) {
        out += severity_name(report.level);
        out += ": ";
    }
    kel_append_shown(out, report.message);
    out += '\n';
    if (report.block_opened_at && innermost != nullptr)
        append_text_note(out, kel_place_reader::locate(*innermost, *report.block_opened_at), block_opened_note);
    const std::size_t includes = out.size();
    kel_place_reader::for_each_include(innermost,
                                       [&](const file_place& place) { append_text_note(out, place, included_note); });
    return {at_line_and_column(here), includes};
}

// "file", and "line" and "column" when they can be told.
void append_json_place(std::string& out, const file_place& place) {
    out += "\"file\":";
    kel_append_shown_json(out, place.name);
    if (!place.at) return;
    out += ",\"line\":";
    append_number(out, place.at->line);
    out += ",\"column\":";
    append_number(out, place.at->column);
}

void append_json_note(std::string& out, bool& first, const file_place& place, std::string_view note) {
    out += first ? "{" : ",{";
    first = false;
    append_json_place(out, place);
    out += ",\"message\":";
    kel_append_shown_json(out, note);
    out += '}';
}

// One object on one line, its notes inside it in the order of the text form.
built_report append_json_report(std::string& out, const kel_place* innermost, const report_parts& report) {
    out += '{';
    const std::optional<file_place> here = kel_place_reader::locate_here(innermost, report.at);
    if (here) {
        append_json_place(out, *here);
        out += ',';
    }
    out += "\"severity\":\"";
    out += severity_name(report.level);
    out += "\",\"message\":";
    kel_append_shown_json(out, report.message);
    out += ",\"notes\":[";
    bool first = true;
    if (report.block_opened_at && innermost != nullptr)
        append_json_note(out, first, kel_place_reader::locate(*innermost, *report.block_opened_at), block_opened_note);
    const std::size_t includes = out.size();
    kel_place_reader::for_each_include(
        innermost, [&](const file_place& place) { append_json_note(out, first, place, included_note); });
    out += "]}\n";
    return {at_line_and_column(here), includes};
}

// What a report at out[begin, includes) says wherever it is met: the report
// without its include notes, which differ with the page that led to it.
kel_report_mark report_mark(bool json, std::string_view out, std::size_t begin, std::size_t includes) {
    kel_report_mark mark;
    mark.key = out.substr(begin, includes - begin);
    if (json) {
        mark.key += "]}\n";
        mark.head = mark.key.size() - 2;
    } else {
        mark.head = mark.key.find('\n');
    }
    return mark;
}

}  // namespace

// Builds and counts the reports of one reporter.
struct kel_report_writer {
    // Builds one placed report at the end of the pending ones; parts gives
    // what it says. Places need memory, which may be what ran out: false
    // when the report could not be placed, and is to be written as it is.
    template <typename Parts>
    static bool add_located(kel_reporter& r, Parts&& parts) {
        std::string& pending = r.pending_;
        const std::size_t start = pending.size();
        if (start == 0) r.pending_since_ = coarse_now_ns();
        const bool once_here = r.once_ != nullptr && r.page_ != kel_reporter::no_page;
        bool written = true;
        try {
            if (r.line_open_) pending += '\n';
            std::optional<kel_report_mark> mark;
            parts([&](const report_parts& report) {
                const std::size_t begin = pending.size();
                // Outside any composition a diagnostic is the text line it
                // always was, in either form: it has no file to give.
                const bool json = r.form == kel_report_form::json &&
                                  (r.innermost_ != nullptr || report.level != severity::error);
                const built_report built = json ? append_json_report(pending, r.innermost_, report)
                                                : append_text_report(pending, r.innermost_, report);
                // Only a report at a line and column is one that pages can
                // share: one without (a page path too long, a template that
                // does not open) is its page's own.
                if (built.placed && (once_here || r.marks_ != nullptr))
                    mark = report_mark(json, pending, begin, built.includes);
            });
            if (mark && once_here) {
                written = r.once_->admit(mark->key, mark->head, r.page_);
            } else if (mark) {
                mark->begin = start;
                mark->end = pending.size();
                mark->ends_line = r.line_open_;
                r.pending_marks_.push_back(std::move(*mark));
            }
        } catch (const std::bad_alloc&) {
            pending.resize(start);
            r.flush();
            return false;
        }
        // One that an earlier page wrote is counted all the same: --strict
        // judges a page by what it met.
        ++r.written_;
        if (!written) {
            pending.resize(start);
            return true;
        }
        r.line_open_ = false;
        if (pending.size() >= pending_limit) r.flush();
        return true;
    }

    static void count_unlocated(kel_reporter& r) { ++r.written_; }

    // A report as it always was, byte for byte, formatted straight onto
    // standard error unless it is captured.
    static void write_unlocated(kel_reporter& r, const char* format, std::va_list args) {
        r.write_held();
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
    if (capture_ != nullptr && marks_ != nullptr) {
        write_held();
        // The marks are taken with the text, under the one guard, so that a
        // reader of both never finds a report without its mark.
        marks_->reserve(marks_->size() + pending_marks_.size());
        const std::unique_lock guard = capture_lock();
        const std::size_t base = capture_->size();
        capture_->append(pending_);
        for (kel_report_mark& mark : pending_marks_) {
            mark.begin += base;
            mark.end += base;
            marks_->push_back(std::move(mark));
        }
    } else {
        write_out(pending_);
    }
    pending_marks_.clear();
    pending_.clear();
}

std::unique_lock<std::mutex> kel_reporter::capture_lock() const {
    return capture_guard_ != nullptr ? std::unique_lock(*capture_guard_) : std::unique_lock<std::mutex>();
}

void kel_reporter::flush_if_held_long() {
    if (coarse_now_ns() - pending_since_ >= pending_time_limit_ns) flush();
}

// Kept until it is out: a held line that could not go out is still there
// for whoever writes it on the way out of its page.
void kel_reporter::write_held() {
    if (held_.empty()) [[likely]]
        return;
    put(held_);
    held_.clear();
}

bool kel_reporter::take_held(std::string& text) {
    if (held_.empty()) return false;
    text = std::exchange(held_, std::string());
    return true;
}

void kel_reporter::write_out(std::string_view text) {
    write_held();
    put(text);
}

void kel_reporter::put(std::string_view text) {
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
    const bool placed = reporter.locating && kel_report_writer::add_located(reporter, [&](const auto& write) {
                            const formatted_text message(format, again);
                            write(report_parts{severity::error, message.text(), std::nullopt, std::nullopt});
                        });
    va_end(again);
    if (!placed) {
        kel_report_writer::write_unlocated(reporter, format, args);
        kel_report_writer::count_unlocated(reporter);
    }
    va_end(args);
}

void kel_report_block_cut(kel_reporter& reporter, std::uint64_t opened_at, const char* text) {
    if (reporter.locating && kel_report_writer::add_located(reporter, [&](const auto& write) {
            write(report_parts{severity::error, without_final_newline(text), std::nullopt, opened_at});
        }))
        return;
    reporter.write_out(text);
    kel_report_writer::count_unlocated(reporter);
}

namespace {

// A warning that cannot be placed is dropped.
void warn_located(kel_reporter& reporter, const std::optional<std::uint64_t>& at, const char* format,
                  std::va_list args) {
    kel_report_writer::add_located(reporter, [&](const auto& write) {
        const formatted_text message(format, args);
        write(report_parts{severity::warning, message.text(), at, std::nullopt});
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
