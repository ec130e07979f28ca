#include "tape.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "buffered_block.h"
#include "context.h"
#include "diagnostics.h"
#include "dispatch.h"
#include "heed.h"
#include "kelvar.h"
#include "message_raise.h"
#include "message_report.h"
#include "special_bytes.h"
#include "stop_signals.h"
#include "work_meter.h"

namespace {

static_assert(kel_is_special_byte(KEL_END_OF_INPUT), "the end of input ends a run of text");

constexpr std::size_t slot_mask = KEL_TAPE_SIZE - 1;

// What starting a composition costs a work meter, besides the bytes it reads.
constexpr std::size_t composition_cost = 1024;
static_assert((KEL_TAPE_SIZE & slot_mask) == 0, "slots are taken with a mask");

unsigned char& current_slot(const kel_in_stream& in, kel_tape& tape) { return tape[in.position() & slot_mask]; }

unsigned char previous_slot(const kel_in_stream& in, const kel_tape& tape) {
    // Unsigned wrap-around makes position 0 address the last slot.
    return tape[(in.position() - 1) & slot_mask];
}

// Reads one character into the slot of the position after the read. The end
// of input does not advance the position, so its marker overwrites the slot
// of the last character.
unsigned char read_onto_tape(kel_in_stream& in, kel_tape& tape) {
    const auto byte = static_cast<unsigned char>(in.get());
    current_slot(in, tape) = byte;
    return byte;
}

void skip_comment_line(kel_in_stream& in, kel_tape& tape) {
    unsigned char c;
    do c = read_onto_tape(in, tape);
    while (c != '\n' && c != KEL_END_OF_INPUT);
}

bool is_name_start(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool is_name_byte(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }

// "#intro, #outro" or "#nav > li": an id selector, the line's own "#"
// included, followed by the "," of a selector list or a combinator. A
// comment that starts with a word ("#todo: ...") or a space does not.
bool starts_like_selector(std::string_view line) {
    if (line.empty() || !is_name_start(static_cast<unsigned char>(line[0]))) return false;
    std::size_t i = 1;
    while (i < line.size() && is_name_byte(static_cast<unsigned char>(line[i]))) ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    return i < line.size() && std::string_view(",>+~").find(line[i]) != std::string_view::npos;
}

// A rule of a style sheet, a selector or a tag: text that nobody means as a
// comment.
bool looks_like_css_or_markup(std::string_view line) {
    if (line.find_first_of("{}") != std::string_view::npos || starts_like_selector(line)) return true;
    for (std::size_t lt = line.find('<'); lt != std::string_view::npos; lt = line.find('<', lt + 1)) {
        const unsigned char next = lt + 1 < line.size() ? static_cast<unsigned char>(line[lt + 1]) : 0;
        if (std::isalpha(next) || next == '/' || next == '!') return true;
    }
    return false;
}

// The same, keeping the line to warn when it looks like something else.
void skip_comment_line_warning(kel_context& ctx, kel_in_stream& in, kel_tape& tape) {
    const std::uint64_t hash_at = in.position() - 1;
    std::string line;
    unsigned char c;
    while ((c = read_onto_tape(in, tape)) != '\n' && c != KEL_END_OF_INPUT) line.push_back(static_cast<char>(c));
    if (looks_like_css_or_markup(line)) kel_warning_at<kel_warning::comment_looks_like_css>(ctx.reporter, hash_at);
}

// Under --where, an "@>" in the text: it closes no block, so it reaches the
// page. The run of text copied at once and the composer's byte-at-a-time
// steps both ask this of each byte and the one read before it.
bool is_stray_closing_tag(unsigned char before, unsigned char c) { return before == '@' && c == '>'; }

// at is the offset of the '@'.
void warn_stray_closing_tag(kel_context& ctx, std::uint64_t at) {
    kel_warning_at<kel_warning::stray_closing_tag>(ctx.reporter, at);
}

// The same for every "@>" among bytes read from position start on, with
// before read just before them. Text holds far fewer '@' than '>', so the
// '@' are looked for.
void warn_stray_closing_tags(kel_context& ctx, std::span<const unsigned char> bytes, std::uint64_t start,
                             unsigned char before) {
    if (bytes.empty()) return;
    if (is_stray_closing_tag(before, bytes[0])) warn_stray_closing_tag(ctx, start - 1);
    const auto* const first = bytes.data();
    const auto* const last = first + bytes.size() - 1;  // an '@' there has its '>' still to come
    for (const auto* at = first; at < last && (at = static_cast<const unsigned char*>(std::memchr(at, '@', last - at)));
         ++at)
        if (is_stray_closing_tag(at[0], at[1]))
            warn_stray_closing_tag(ctx, start + static_cast<std::uint64_t>(at - first));
}

// Reads the rest of the input, for a report only, and returns how many
// bytes it held.
std::uint64_t bytes_left(kel_in_stream& in) {
    std::uint64_t count = 0;
    for (;;) {
        const std::size_t ahead = in.buffered().size();
        in.advance(ahead);
        count += ahead;
        if (in.get() == kel_in_stream::end_of_input) return count;
        ++count;
    }
}

// A byte 255 ends a text as the end of input does, which a Latin-1 "\xff"
// or a UTF-16 file does without meaning to.
void warn_early_end(kel_context& ctx, kel_in_stream& in) {
    const std::uint64_t at = in.position() - 1;
    const std::uint64_t lost = 1 + bytes_left(in);
    kel_warning_at<kel_warning::byte_255_ends_input>(ctx.reporter, at, static_cast<unsigned long long>(lost));
}

// An editor's UTF-8 byte-order mark at the start of a file stands before its
// first line, so a "#" there starts no comment: the mark and the line reach
// the page. Seen before anything is read.
void warn_byte_order_mark_before_comment(kel_context& ctx, kel_in_stream& in) {
    if (in.position() != 0 || in.peek() == kel_in_stream::end_of_input) return;
    const std::span<const unsigned char> ahead = in.buffered();
    constexpr std::array<unsigned char, 4> mark_and_hash = {0xEF, 0xBB, 0xBF, '#'};
    if (ahead.size() >= mark_and_hash.size() && std::equal(mark_and_hash.begin(), mark_and_hash.end(), ahead.begin()))
        kel_warning_at<kel_warning::byte_order_mark_before_comment>(ctx.reporter, mark_and_hash.size() - 1);
}

// A byte that, read after the byte before it, is anything but an ordinary
// step of the composer: the '@' of an opening tag, the '#' of a comment line,
// or the end-of-input marker.
bool ends_ordinary_run(unsigned char before, unsigned char c) {
    return c == KEL_END_OF_INPUT || (c == '@' && before == '<') || (c == '#' && before == '\n');
}

// How many of the bytes, read one after another with before read last,
// would each be an ordinary step. Most text holds few of '@', '#' and the
// byte 255, so only those bytes are looked at with the byte before them; the
// rest of each block is passed over at once.
template <std::uint64_t (*special_byte_mask_of)(const unsigned char*)>
[[gnu::always_inline]] inline std::size_t ordinary_run_length_by(std::span<const unsigned char> bytes,
                                                                 unsigned char before) {
    const auto ends_at = [&](std::size_t i) { return ends_ordinary_run(i == 0 ? before : bytes[i - 1], bytes[i]); };
    std::size_t i = 0;
    for (; i + KEL_SPECIAL_BLOCK <= bytes.size(); i += KEL_SPECIAL_BLOCK)
        for (std::uint64_t mask = special_byte_mask_of(bytes.data() + i); mask != 0; mask &= mask - 1)
            if (const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask)); ends_at(at)) return at;
    for (; i < bytes.size(); ++i)
        if (ends_at(i)) return i;
    return i;
}

#if defined(KEL_SPECIAL_BYTES_AVX2)
[[gnu::target("avx2")]] [[gnu::noinline]] std::size_t ordinary_run_length_avx2(std::span<const unsigned char> bytes,
                                                                               unsigned char before) {
    return ordinary_run_length_by<kel_special_byte_mask_avx2>(bytes, before);
}
#endif

[[gnu::always_inline]] inline std::size_t ordinary_run_length(std::span<const unsigned char> bytes,
                                                              unsigned char before) {
#if defined(KEL_SPECIAL_BYTES_AVX2)
    if (kel_has_avx2) return ordinary_run_length_avx2(bytes, before);
#endif
    return ordinary_run_length_by<kel_special_byte_mask>(bytes, before);
}

// Does at once what the ordinary steps would do one by one for the buffered
// bytes that come before anything else: each writes the character before it.
template <bool locating>
void copy_ordinary_run(kel_context& ctx, kel_in_stream& in, kel_out_stream& out, kel_tape& tape,
                       bool& first_step_done) {
    const std::span<const unsigned char> ahead = in.buffered();
    const std::uint64_t start = in.position();
    const unsigned char before = current_slot(in, tape);
    const std::size_t run = ordinary_run_length(ahead, before);
    if (run == 0) return;
    if constexpr (locating) warn_stray_closing_tags(ctx, ahead.first(run), start, before);
    if (first_step_done) out.put(before);
    out.write(std::string_view(reinterpret_cast<const char*>(ahead.data()), run - 1));
    kel_record_on_tape(tape, start, ahead.first(run));
    in.advance(run);
    first_step_done = true;
}

}  // namespace

void init_tape_copy_buffer(std::span<unsigned char> tape, int length) {
    if (length <= 0) return;
    const std::size_t count = std::min(tape.size(), static_cast<std::size_t>(length));
    std::fill_n(tape.begin(), count, '\n');
}

namespace {

// The composer, with the checks that only --where makes compiled in or out,
// so that a plain run does not test for them at every step.
template <bool locating>
int compose(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    kel_tape tape;
    init_tape_copy_buffer(tape, KEL_TAPE_SIZE);
    const kel_out_stream::composing_guard composing(out);
    // The step counter only ever matters as zero or not zero.
    bool first_step_done = false;
    if constexpr (locating) warn_byte_order_mark_before_comment(ctx, in);
    // Read once: the handlers that the loop calls could change it, as far as the compiler knows.
    const bool copies_runs = ctx.buffered_forms;
    for (;;) {
        if (copies_runs) [[likely]]
            copy_ordinary_run<locating>(ctx, in, out, tape, first_step_done);
        const unsigned char current = read_onto_tape(in, tape);
        const unsigned char previous = previous_slot(in, tape);
        if (previous == '<' && current == '@') {
            if (kel_compose_buffered_block(ctx, in, out, tape) == -1) {
                kel_raise<kel_message::block_failed>(ctx.reporter, out);
            }
            read_onto_tape(in, tape);
        } else if (previous == '\n' && current == '#') {
            if constexpr (locating)
                skip_comment_line_warning(ctx, in, tape);
            else
                skip_comment_line(in, tape);
        } else if (current == KEL_END_OF_INPUT) {
            if constexpr (locating)
                if (!in.ended()) warn_early_end(ctx, in);
            out.put(' ');
            kel_may_work(ctx.variables.meter, [&] { return static_cast<std::size_t>(in.position()); });
            return 0;
        } else {
            if constexpr (locating)
                if (is_stray_closing_tag(previous, current)) warn_stray_closing_tag(ctx, in.position() - 2);
            if (first_step_done) out.put(previous);
            first_step_done = true;
        }
    }
}

}  // namespace

int kel_compose_stream(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    if (!kel_may_work(ctx.variables.meter, [] { return composition_cost; })) return -1;
    try {
        return ctx.reporter.locating ? compose<true>(ctx, in, out) : compose<false>(ctx, in, out);
    } catch (kel_stopped& stop) {
        // The innermost composition says where the run stood, while its
        // place is still there to be given.
        kel_report_stopped(ctx.reporter, stop);
        throw;
    }
}

int kel_inline_command_processor(kel_context& ctx, kel_in_stream& in, kel_out_stream& out, kel_tape& tape) {
    return kel_inline_command_processor(ctx, in, out, tape, in.position() - 1);
}

int kel_inline_command_processor(kel_context& ctx, kel_in_stream& in, kel_out_stream& out, kel_tape& tape,
                                 std::uint64_t opened_at) {
    kel_out_stream* error_sink = &out;
    for (;;) {
        if (previous_slot(in, tape) == '@' && current_slot(in, tape) == '>') {
            kel_var_remove_orphans(ctx.variables);
            return 0;
        }
        const unsigned char c = read_onto_tape(in, tape);
        if (c == KEL_END_OF_INPUT) {
            kel_raise_block_cut<kel_message::block_left_open>(ctx.reporter, *error_sink, opened_at);
            return -1;
        }
        if (c == '#') {
            error_sink = &ctx.null_sink;
        } else if (c == '?') {
            if (kel_command_processor(ctx, in, out) != 0) {
                kel_raise<kel_message::command_failed>(ctx.reporter, *error_sink);
            }
            // Whatever ended the command counts as the '@' of a closing tag.
            current_slot(in, tape) = '@';
        }
    }
}
