// The conditional command ?f and the loop command ?w.
//
// Both read a body block straight from the input, one character at a time and
// outside the enclosing block's tape, so they find its end by their own pair
// matching rather than by the block processor's first closing tag.
#include "kelcommands/control.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "bounds.h"
#include "context.h"
#include "diagnostics.h"
#include "heed.h"
#include "kelcommands.h"
#include "kelcommands/decimal.h"
#include "kelvar.h"
#include "message_raise.h"
#include "tape.h"

namespace {

// How the matching treats a double-quoted text that follows a '?'.
enum class quoted_text {
    skipped,  // read past with the string reader: nothing inside it is seen
    tracked,  // read through: its "@>" does not end the body but still counts
};

struct body_match {
    unsigned char previous = 'a';  // anything but a newline: the first character never opens a comment
    unsigned char current = 0;
    std::int64_t depth = -1;  // -1 until the body block's own "<@" is read
    bool in_comment = false;
    bool in_string = false;
};

// A byte 255 and the end of input are one marker here, as on the tape.
unsigned char read_byte(kel_in_stream& in) { return static_cast<unsigned char>(in.get()); }

bool closes_body(const body_match& m) {
    return m.previous == '@' && m.current == '>' && m.depth == 0 && !m.in_comment && !m.in_string;
}

void follow_quoted_text(kel_context& ctx, body_match& m, kel_in_stream& in, quoted_text quotes) {
    const bool opens = m.previous == '?' && m.current == '"';
    if (quotes == quoted_text::skipped) {
        if (opens) kel_commands_get_string(ctx, in);
    } else if (!m.in_string) {
        m.in_string = opens;
    } else if (m.current == '"' && m.previous != '\\') {
        m.in_string = false;
    }
}

void follow_pair(kel_context& ctx, body_match& m, kel_in_stream& in, quoted_text quotes) {
    if (m.previous == '<' && m.current == '@') ++m.depth;
    // Even a closing tag that cannot end the body (in a comment, in a string)
    // lowers the depth, so such a body runs on past its own closing tag.
    if (m.previous == '@' && m.current == '>') --m.depth;
    follow_quoted_text(ctx, m, in, quotes);
    if (m.previous == '\n' && m.current == '#') m.in_comment = true;
    if (m.in_comment && m.current == '\n') m.in_comment = false;
}

// Reads from the character after the command's variable name through the
// body block's closing '>', handing keep every character read after the
// first. Returns false when the input ends first.
template <typename Keep>
bool match_body_block(kel_context& ctx, kel_in_stream& in, quoted_text quotes, Keep&& keep) {
    body_match m;
    m.current = read_byte(in);
    while (m.current != KEL_END_OF_INPUT) {
        if (closes_body(m)) return true;
        follow_pair(ctx, m, in, quotes);
        m.previous = m.current;
        m.current = read_byte(in);
        if (m.current != KEL_END_OF_INPUT) keep(m.current);
    }
    return false;
}

int run_if_body(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    // Separators are skipped and '@' ends the word, so in a well-formed
    // template this read consumes exactly the body's opening "<@".
    kel_commands_get_value(ctx, in, KEL_CHARS_TO_BREAK_VALUE);
    kel_tape tape;
    init_tape_copy_buffer(tape, KEL_TAPE_SIZE);
    return kel_inline_command_processor(ctx, in, out, tape);
}

int skip_if_body(kel_context& ctx, kel_in_stream& in) {
    return match_body_block(ctx, in, quoted_text::skipped, [](unsigned char) {}) ? 0 : -1;
}

// The text between the body block's tags, or nothing when the input ends or
// memory runs out first. The first two characters read, and the last two
// kept, are taken to be the tags without looking at them.
std::optional<std::string> read_while_body(kel_context& ctx, kel_in_stream& in) {
    std::string body;
    bool first = true;
    try {
        const bool closed = match_body_block(ctx, in, quoted_text::tracked, [&](unsigned char c) {
            if (!first) body.push_back(static_cast<char>(c));
            first = false;
        });
        if (!closed) return std::nullopt;
    } catch (const std::bad_alloc&) {
        kel_diagnose<kel_message::while_body_out_of_memory>(ctx.reporter, static_cast<unsigned long>(body.size() + 2));
        return std::nullopt;
    }
    body.resize(body.size() < 2 ? 0 : body.size() - 2);
    return body;
}

// Where a loop stands in its input: its "?w", and the first byte of its body's text.
struct loop_site {
    std::uint64_t command_at;
    std::uint64_t body_start;
};

// True when the loop is to stop after the warning.
bool stop_endless_loop(kel_context& ctx, const std::string& name, const loop_site& site) {
    const auto passes = static_cast<unsigned long long>(KEL_LOOP_PASSES_BEFORE_WARNING);
    if (ctx.reporter.stopping)
        kel_warning_at<kel_warning::loop_stopped>(ctx.reporter, site.command_at, kel_shown(name).c_str(), passes);
    else
        kel_warning_at<kel_warning::loop_goes_on>(ctx.reporter, site.command_at, kel_shown(name).c_str(), passes);
    if (ctx.reporter.stopping) ctx.reporter.composition_stopped();
    return ctx.reporter.stopping;
}

// A loop's count that is not a number, such as "ten" or "3 times", is read
// as its leading digits or 0. An unset or empty count is a plain 0. True once
// it has warned.
[[gnu::cold]] [[gnu::noinline]] bool warn_if_no_count(kel_context& ctx, const std::string& name, const char* value,
                                                      const loop_site& site) {
    const std::string_view text(value);
    if (text.empty() || kel_is_whole_int(text) || !kel_var_is_set(ctx.variables, name)) return false;
    kel_warning_at<kel_warning::not_a_whole_number>(ctx.reporter, site.command_at, kel_shown(name).c_str(),
                                                    kel_shown(text).c_str(), 'w',
                                                    std::to_string(kel_decimal_int(value)).c_str());
    return true;
}

int compose_passes(kel_context& ctx, const std::string& body, const std::string& name, const loop_site& site,
                   kel_out_stream& out) {
    kel_in_stream body_stream(body.data(), body.size());
    int status = 0;
    std::uint64_t passes = 0;
    bool warned = false;
    const auto count = [&] {
        const char* value = kel_var_get(ctx.variables, name.c_str());
        if (ctx.reporter.locating && !warned) [[unlikely]]
            warned = warn_if_no_count(ctx, name, value, site);
        return kel_decimal_int(value);
    };
    // Looked up afresh each time: the body's own commands are what end the loop.
    while (status == 0 && count() > 0) {
        // A body without commands would not heed anything otherwise.
        kel_heed(ctx);
        if (++passes == KEL_LOOP_PASSES_BEFORE_WARNING + 1 && stop_endless_loop(ctx, name, site)) return -1;
        body_stream.rewind();
        const kel_place place = kel_place::loop_body(ctx.reporter, body_stream, site.body_start);
        status = kel_compose_stream(ctx, body_stream, out);
    }
    return status;
}

}  // namespace

namespace {

// The output of "?=" and the name of a quoted text's temporary: names that
// only a nested command makes, which no "?s" of a flag sets.
bool made_by_nested_command(const std::string& name) {
    return name.starts_with("?\"") || name.starts_with(KEL_STRING_PREFIX);
}

// A flag holds exactly 1 to run the body. "1\r\n" from a file with Windows
// line ends, "1 ", "01", "true" or "yes" skip it, as nobody means them to;
// an unset or empty flag, and a number other than 1 (a counter past its
// first pass), skip it as meant.
bool is_flag_value(std::string_view value) {
    if (value == "1" || value.empty()) return true;
    return kel_is_whole_int64(value) && kel_decimal_int64(std::string(value).c_str()) != 1;
}

[[gnu::cold]] [[gnu::noinline]] void check_flag(kel_context& ctx, const std::string& name) {
    if (made_by_nested_command(name)) {
        kel_warning_here<kel_warning::flag_made_by_nested_command>(ctx.reporter, kel_shown(name).c_str());
        return;
    }
    const std::string_view value = kel_var_value(ctx.variables, name);
    if (is_flag_value(value) || !kel_var_is_set(ctx.variables, name)) return;
    kel_warning_here<kel_warning::flag_neither_1_nor_0>(ctx.reporter, kel_shown(name).c_str(),
                                                        kel_shown(value).c_str());
}

}  // namespace

int kel_handle_if(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    const std::string name = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    if (ctx.reporter.locating) [[unlikely]]
        check_flag(ctx, name);
    const bool holds_one = std::strcmp(kel_var_get(ctx.variables, name.c_str()), "1") == 0;
    const int status = holds_one ? run_if_body(ctx, in, out) : skip_if_body(ctx, in);
    if (status != 0) kel_diagnose<kel_message::if_body_failed>(ctx.reporter);
    return status;
}

int kel_handle_while(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    const std::uint64_t command_at = in.position() >= 2 ? in.position() - 2 : 0;
    const std::string name = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    // The body's text starts after the two bytes taken for its opening tag.
    const loop_site site{command_at, in.position() + 2};
    const std::optional<std::string> body = read_while_body(ctx, in);
    const int status = body ? compose_passes(ctx, *body, name, site, out) : -1;
    out.flush();
    return status;
}
