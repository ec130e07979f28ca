#include "kelcommands.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "byte_scan.h"
#include "context.h"
#include "diagnostics.h"
#include "dispatch.h"
#include "kelcommands/buffered_word.h"
#include "message_report.h"

namespace {

bool is_separator(int c) { return c >= 0 && c < 256 && kel_detail::separators[static_cast<std::size_t>(c)]; }

// A reader's result stops at its first NUL for every consumer.
std::string up_to_nul(std::string text) {
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Runs read and reports exhausted memory with message, once, before passing it on.
template <kel_message Message, typename Read>
auto reporting_memory(kel_reporter& reporter, Read read) {
    try {
        return read();
    } catch (const kel_out_of_memory_reported&) {
        throw;
    } catch (const std::bad_alloc&) {
        kel_diagnose<Message>(reporter);
        throw kel_out_of_memory_reported{};
    }
}

}  // namespace
namespace {

// Passes over the buffered separators at once; get() then reads the first
// other byte, refilling or reaching the end of input as it must. Inline in
// the word reader, which every argument goes through.
inline int skip_separators(kel_in_stream& in) {
    for (;;) {
        const std::span<const unsigned char> ahead = in.buffered();
        std::size_t n = 0;
        while (n < ahead.size() && is_separator(ahead[n])) ++n;
        in.advance(n);
        if (n < ahead.size()) return in.get();
        const int c = in.get();
        if (c == kel_in_stream::end_of_input || !is_separator(c)) return c;
    }
}

}  // namespace

int kel_commands_skip_separator_chars(kel_in_stream& in) { return skip_separators(in); }

namespace {

// How many of the buffered bytes belong to the word: those up to its first
// stop. Leaving a NUL to get_value lets it cut the word only when the word
// holds one.
std::size_t plain_word_length(std::span<const unsigned char> ahead, const kel_break_set& breaks) {
    return kel_first_of(ahead, kel_detail::word_stops(breaks));
}

// Appends the word's buffered bytes to word, as many get() calls would.
void take_plain_bytes(kel_in_stream& in, std::string& word, const kel_break_set& breaks) {
    const std::span<const unsigned char> ahead = in.buffered();
    const std::size_t n = plain_word_length(ahead, breaks);
    word.append(reinterpret_cast<const char*>(ahead.data()), n);
    in.advance(n);
}

// Appends the buffered bytes before the next double quote to text, as many
// get() calls would, and returns the byte read last (previous if none).
int take_unquoted_bytes(kel_in_stream& in, std::string& text, int previous) {
    const std::span<const unsigned char> ahead = in.buffered();
    if (ahead.empty()) return previous;
    const void* quote = std::memchr(ahead.data(), '"', ahead.size());
    const std::size_t n = quote != nullptr
                              ? static_cast<std::size_t>(static_cast<const unsigned char*>(quote) - ahead.data())
                              : ahead.size();
    if (n == 0) return previous;
    text.append(reinterpret_cast<const char*>(ahead.data()), n);
    in.advance(n);
    return ahead[n - 1];
}

}  // namespace

namespace {

[[gnu::cold]] [[gnu::noinline]] void warn_after_closing_tag(kel_context& ctx, std::uint64_t at) {
    kel_warning_at<kel_warning::argument_after_closing_tag>(ctx.reporter, at);
}

// The same for a word found in the buffer, taken bytes after the
// separators at its start.
void check_buffered_start(kel_context& ctx, const kel_in_stream& in, std::span<const unsigned char> ahead,
                          const kel_buffered_word& found) {
    if (kel_buffered_word_after_closing_tag(ahead, found, in.read_back(1))) [[unlikely]]
        warn_after_closing_tag(ctx, in.position() + found.start());
}

// Letters of the commands that write nothing: in an argument they only end it.
bool writes_nothing(int letter) {
    return letter == 's' || letter == 'm' || letter == 'j' || letter == 'r' || letter == 'e';
}

}  // namespace

std::optional<std::string_view> kel_commands_take_buffered_word(kel_context& ctx, kel_in_stream& in,
                                                                const kel_break_set& breaks) {
    if (!ctx.buffered_forms) [[unlikely]]
        return std::nullopt;
    const std::span<const unsigned char> ahead = in.buffered();
    const std::optional<kel_buffered_word> found = kel_commands_buffered_word(ahead, breaks);
    if (ctx.reporter.locating && found) check_buffered_start(ctx, in, ahead, *found);
    in.advance(found ? found->taken : kel_detail::separators_before(ahead));
    if (!found) return std::nullopt;
    return found->word;
}

std::string kel_commands_get_value(kel_context& ctx, kel_in_stream& in, const kel_break_set& breaks) {
    return reporting_memory<kel_message::reader_out_of_memory>(ctx.reporter, [&] {
        std::string word;
        bool may_hold_nul = false;
        int c = skip_separators(in);
        if (ctx.reporter.locating && kel_commands_begins_after_closing_tag(c, in.read_back(2))) [[unlikely]]
            warn_after_closing_tag(ctx, in.position() - 1);
        while (c != kel_in_stream::end_of_input && !char_in_array(c, breaks)) {
            // After a nested command, c is '@', which ends every word.
            if (kel_commands_check_for_command(ctx, c, word, in) == KEL_COMMAND_SPLICED) {
                may_hold_nul = true;
                continue;
            }
            may_hold_nul |= c == '\0';
            word.push_back(static_cast<char>(c));
            take_plain_bytes(in, word, breaks);
            c = in.get();
        }
        if (may_hold_nul) return up_to_nul(std::move(word));
        return word;
    });
}

std::string kel_commands_get_string(kel_context& ctx, kel_in_stream& in) {
    return reporting_memory<kel_message::reader_out_of_memory>(ctx.reporter, [&] {
        std::string text;
        int previous = 'a';
        for (;;) {
            previous = take_unquoted_bytes(in, text, previous);
            const int c = in.get();
            if (c == kel_in_stream::end_of_input || (c == '"' && previous != '\\')) break;
            if (c == '"')
                text.back() = '"';  // the backslash stored last
            else
                text.push_back(static_cast<char>(c));
            previous = c;
        }
        return up_to_nul(std::move(text));
    });
}

int kel_commands_check_for_command(kel_context& ctx, int& current, std::string& word, kel_in_stream& in) {
    if (current != '?') return KEL_NO_COMMAND;
    reporting_memory<kel_message::nested_reader_out_of_memory>(ctx.reporter, [&] {
        kel_out_stream capture(kel_sink::capture);
        // Under --where, the nested command's letter, and where its '?' lies.
        const int letter = ctx.reporter.locating ? in.peek() : kel_in_stream::end_of_input;
        const std::uint64_t question_at = in.position() - 1;
        if (kel_command_processor(ctx, in, capture) != 0) {
            kel_diagnose<kel_message::nested_command_failed>(ctx.reporter);
        }
        capture.flush();
        if (writes_nothing(letter) && capture.captured().empty()) [[unlikely]]
            kel_warning_at<kel_warning::nested_command_writes_nothing>(ctx.reporter, question_at, letter);
        word.append(capture.captured());
        return 0;
    });
    current = '@';
    return KEL_COMMAND_SPLICED;
}
