#include "diagnostics.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "in_stream.h"
#include "shown_text.h"

namespace {

const kel_place* innermost_place = nullptr;
std::uint64_t written = 0;
std::uint64_t stopped = 0;
bool line_open = false;

// Located reports not yet written. A loop can give thousands of them, and a
// write of each would cost more than composing: they go out in large writes,
// when this fills, when a page ends and when the run ends.
std::string pending;
constexpr std::size_t pending_limit = 64 * 1024;

void write_pending() {
    if (pending.empty()) return;
    std::fwrite(pending.data(), 1, pending.size(), stderr);
    pending.clear();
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
    static void append_place_here(std::string& out, const std::optional<std::uint64_t>& at) {
        const kel_place* place = innermost_place;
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
    static void append_include_notes(std::string& out) {
        for (const kel_place* place = innermost_place; place != nullptr && place->kind_ != kel_place::kind::file;
             place = place->around_)
            if (place->kind_ == kel_place::kind::include && place->around_ != nullptr) {
                append_place(out, *place->around_, place->at_);
                out += ": note: included from here\n";
            }
    }
};

namespace {

// Builds one located report, with its notes, at the end of the pending ones;
// build appends its text. Places need memory, which may be what ran out:
// false when the report could not be placed, and is to be written as it is.
template <typename Build>
bool add_located(const std::optional<std::uint64_t>& at, Build&& build) {
    const std::size_t start = pending.size();
    try {
        if (line_open) pending += '\n';
        kel_place_reader::append_place_here(pending, at);
        build(pending);
        pending += '\n';
        kel_place_reader::append_include_notes(pending);
    } catch (const std::bad_alloc&) {
        pending.resize(start);
        write_pending();
        return false;
    }
    line_open = false;
    ++written;
    if (pending.size() >= pending_limit) write_pending();
    return true;
}

}  // namespace

void kel_report(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const bool placed = kel_locating &&
                        add_located(std::nullopt, [&](std::string& out) { append_formatted(out, format, again); });
    va_end(again);
    if (!placed) {
        std::vfprintf(stderr, format, args);
        ++written;
    }
    va_end(args);
}

void kel_report_block_cut(std::uint64_t opened_at, const char* text) {
    const auto with_note = [&](std::string& out) {
        std::string_view line(text);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        kel_append_shown(out, line);
        out += '\n';
        if (const kel_place* place = kel_place::innermost())
            kel_place_reader::append_separated_place(out, *place, opened_at);
        out += "note: the block opened here";
    };
    if (kel_locating && add_located(std::nullopt, with_note)) return;
    std::fputs(text, stderr);
    ++written;
}

namespace {

// A warning that cannot be placed is dropped.
void warn_located(const std::optional<std::uint64_t>& at, const char* format, std::va_list args) {
    add_located(at, [&](std::string& out) {
        out += "warning: ";
        append_formatted(out, format, args);
    });
}

}  // namespace

void kel_warn(const char* format, ...) {
    if (!kel_locating) return;
    std::va_list args;
    va_start(args, format);
    warn_located(std::nullopt, format, args);
    va_end(args);
}

void kel_warn_at(std::uint64_t at, const char* format, ...) {
    if (!kel_locating) return;
    std::va_list args;
    va_start(args, format);
    warn_located(at, format, args);
    va_end(args);
}

void kel_diagnostics_flush() { write_pending(); }

std::string kel_shown(std::string_view text) {
    std::string shown;
    kel_append_shown(shown, text);
    return shown;
}

void kel_composition_stopped() { ++stopped; }

std::uint64_t kel_compositions_stopped() { return stopped; }

std::uint64_t kel_diagnostics_written() { return written; }

void kel_diagnostics_line_open(bool open) { line_open = open; }

kel_place::kel_place(kind what, std::string_view name, const kel_in_stream* in, std::uint64_t at)
    : kind_(what), name_(name), in_(in), at_(at), around_(innermost_place) {
    innermost_place = this;
}

kel_place::kel_place(std::string_view name, const kel_in_stream* in) : kel_place(kind::file, name, in, 0) {}

kel_place::kel_place(std::string_view name, const kel_in_stream& in, std::uint64_t included_at)
    : kel_place(kind::include, name, &in, included_at) {}

kel_place kel_place::loop_body(const kel_in_stream& body, std::uint64_t body_start) {
    return kel_place(kind::loop_body, {}, &body, body_start);
}

kel_place::~kel_place() { innermost_place = around_; }

const kel_place* kel_place::innermost() { return innermost_place; }

bool kel_place::including(std::string_view name) {
    for (const kel_place* place = innermost_place; place != nullptr; place = place->around_)
        if (place->kind_ == kind::include && place->name_ == name) return true;
    return false;
}

const kel_in_stream* kel_place::template_input() {
    const kel_in_stream* input = nullptr;
    for (const kel_place* place = innermost_place; place != nullptr; place = place->around_)
        if (place->kind_ == kind::file && place->in_ != nullptr) input = place->in_;
    return input;
}
