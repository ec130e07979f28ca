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

std::string formatted(const char* format, std::va_list args) {
    // Most reports fit the first try, which spares measuring them apart.
    char first[256];
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(first, sizeof first, format, again);
    va_end(again);
    if (length <= 0) return {};
    if (static_cast<std::size_t>(length) < sizeof first) return std::string(first, static_cast<std::size_t>(length));
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    return text;
}

void append_number(std::string& text, std::uint64_t number) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    text.append(digits, end.ptr);
}

// The last byte read, as an offset; the first one before anything is read.
std::uint64_t last_read_offset(const kel_in_stream& in) { return in.position() > 0 ? in.position() - 1 : 0; }

}  // namespace

// Works out places, which only reports ever need.
struct kel_place_reader {
    // "name:line:column" of the byte at offset of place's input.
    static std::string place_of(const kel_place& place, std::uint64_t offset) {
        if (place.kind_ == kel_place::kind::loop_body && place.around_ != nullptr)
            return place_of(*place.around_, place.at_ + offset);
        std::string text;
        text.reserve(place.name_.size() + 24);
        text += place.name_;
        if (place.in_ == nullptr) return text;
        if (const std::optional<kel_in_stream::line_column> at = place.in_->line_and_column(offset)) {
            text += ':';
            append_number(text, at->line);
            text += ':';
            append_number(text, at->column);
        }
        return text;
    }

    static std::string place_of_last_read(const kel_place& place) {
        return place_of(place, place.in_ != nullptr ? last_read_offset(*place.in_) : 0);
    }

    // One note per include that led to place, innermost first.
    static std::string include_notes(const kel_place* place);
};

namespace {

// A located line: place, then text, ended by a newline. Both are written
// with their control bytes escaped, all but the text's own final newline,
// so that a name or a value that holds a newline or an escape sequence
// neither splits the line nor reaches the terminal: each report is one line.
std::string located(std::string_view place, std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::string line;
    line.reserve(place.size() + text.size() + 3);
    kel_append_shown(line, place);
    if (!place.empty()) line += ": ";
    kel_append_shown(line, text);
    line += '\n';
    return line;
}

}  // namespace

std::string kel_place_reader::include_notes(const kel_place* place) {
    std::string notes;
    for (; place != nullptr && place->kind_ != kel_place::kind::file; place = place->around_)
        if (place->kind_ == kel_place::kind::include && place->around_ != nullptr)
            notes += located(place_of(*place->around_, place->at_), "note: included from here");
    return notes;
}

namespace {

std::string place_here() {
    const kel_place* place = kel_place::innermost();
    return place != nullptr ? kel_place_reader::place_of_last_read(*place) : std::string();
}

std::string place_at(std::uint64_t at) {
    const kel_place* place = kel_place::innermost();
    return place != nullptr ? kel_place_reader::place_of(*place, at) : std::string();
}

// Writes a located report, with its notes, in one write.
void write_located(std::string report) {
    report += kel_place_reader::include_notes(kel_place::innermost());
    if (line_open) report.insert(0, 1, '\n');
    line_open = false;
    std::fwrite(report.data(), 1, report.size(), stderr);
    ++written;
}

// Places need memory, which may be what ran out: false when the report
// could not be placed, and is to be written as it is.
bool report_located(const char* format, std::va_list args) {
    try {
        write_located(located(place_here(), formatted(format, args)));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A warning that cannot be placed is dropped.
void warn_located(const std::optional<std::uint64_t>& at, const char* format, std::va_list args) {
    try {
        const std::string text = "warning: " + formatted(format, args);
        write_located(located(at ? place_at(*at) : place_here(), text));
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

void kel_report(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const bool placed = kel_locating && report_located(format, again);
    va_end(again);
    if (!placed) {
        std::vfprintf(stderr, format, args);
        ++written;
    }
    va_end(args);
}

void kel_report_block_cut(std::uint64_t opened_at, const char* text) {
    if (kel_locating) {
        try {
            const std::string note = located(place_at(opened_at), "note: the block opened here");
            write_located(located(place_here(), text) + note);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    std::fputs(text, stderr);
    ++written;
}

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
