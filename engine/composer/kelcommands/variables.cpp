// The commands that read, store, rename, compare and join variables.
#include "kelcommands/variables.h"

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "context.h"
#include "diagnostics.h"
#include "kelcommands.h"
#include "kelcommands/buffered_word.h"
#include "kelvar.h"
#include "message_raise.h"
#include "randstring.h"

namespace {

constexpr std::size_t temporary_name_length = 37;

std::string make_temporary_name(kel_context& ctx) {
    std::string name = randstring(temporary_name_length, ctx.random);
    name.replace(0, std::strlen(KEL_STRING_PREFIX), KEL_STRING_PREFIX);
    return name;
}

// Where the arguments of get and set end, for the handlers and for their
// buffered forms alike.
constexpr const kel_break_set& get_name_breaks = KEL_LIST_BREAK_SET;
constexpr const kel_break_set& set_name_breaks = KEL_WORD_BREAK_SET;
constexpr const kel_break_set& set_value_breaks = KEL_CHARS_TO_BREAK_VALUE;

// The rules of the warnings that get and set give. The handlers warn when
// one holds; their buffered forms step aside for the handler to do so, so
// that each rule is written once, here, for both.

// get: the variable that a name reads is not set, and the page receives
// KEL_UNDEFINED for it.
bool is_unset(kel_context& ctx, std::string_view name, std::string_view value) {
    return value == KEL_UNDEFINED && !kel_var_is_set(ctx.variables, name);
}

// Bytes after the '@' that ends a value which leave nothing out: the block's
// '>', the next command, or the space between commands.
bool loses_nothing_after_value(int next) {
    return next == '>' || next == '?' || next == '@' || next == ' ' || next == '\n' || next == '\t' || next == '\r' ||
           next == ',' || next == ';' || next == kel_in_stream::end_of_input;
}

// A value that ends in '<' at an '@' that does not close its block ran into
// the next block's "<@": <@?s page about<@?s title About@> stores "about<".
// A value read on from a closing tag is told of by the reader already.
bool ends_in_opening_bracket(std::string_view value) {
    return !value.empty() && value.back() == '<' && value.front() != '>';
}

// set: what the end of a value warns of, from whether it ends in '<' (as
// ends_in_opening_bracket tells), the byte that ended it and the byte after
// that one. <@?s email me@example.org@> stores "me" and drops the rest of
// the block.
enum class value_end { whole, runs_into_opening_tag, cut_at_at_sign };

value_end value_end_of(bool into_opening_bracket, int ended_by, int next) {
    if (ended_by != '@') return value_end::whole;
    if (into_opening_bracket && next != '>') return value_end::runs_into_opening_tag;
    if (loses_nothing_after_value(next)) return value_end::whole;
    return value_end::cut_at_at_sign;
}

void write_found(std::string_view value, kel_out_stream& out) {
    out.write(value);
    out.flush();
}

[[gnu::cold]] [[gnu::noinline]] void warn_unset(kel_context& ctx, std::string_view name) {
    kel_warning_here<kel_warning::variable_not_set>(ctx.reporter, kel_shown(name).c_str());
}

int write_value(kel_context& ctx, std::string_view name, kel_out_stream& out) {
    const std::string_view value = kel_var_value(ctx.variables, name);
    if (ctx.reporter.locating && is_unset(ctx, name, value)) [[unlikely]]
        warn_unset(ctx, name);
    write_found(value, out);
    return 0;
}

void warn_value_end(kel_context& ctx, std::string_view name, value_end end) {
    if (end == value_end::runs_into_opening_tag)
        kel_warning_here<kel_warning::value_runs_into_opening_tag>(ctx.reporter, kel_shown(name).c_str());
    else if (end == value_end::cut_at_at_sign)
        kel_warning_here<kel_warning::value_cut_at_at_sign>(ctx.reporter, kel_shown(name).c_str());
}

// What may stand between "?j" and its names, to be dropped as it is meant.
bool is_blank(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == kel_in_stream::end_of_input; }

// <@?jtwo@> drops the 't' and joins "wo".
[[gnu::cold]] [[gnu::noinline]] void warn_dropped(kel_context& ctx, int dropped) {
    const char byte = static_cast<char>(dropped);
    kel_warning_here<kel_warning::join_drops_byte>(ctx.reporter, kel_shown(std::string_view(&byte, 1)).c_str());
}

int store(kel_context& ctx, std::string_view name, std::string_view value, kel_out_stream& out) {
    const int status = kel_var_assign(ctx.variables, name, value);
    out.flush();
    return status;
}

// A get found in the buffer, while locating: when its handler would warn,
// it is left to the handler, which warns where it stands (0); else it runs
// here. The bytes begin after the space that follows the letter. Out of the
// hot path, and given the word by value, so that the hot path keeps its own
// in registers.
[[gnu::cold]] [[gnu::noinline]] std::size_t get_located(kel_context& ctx, std::span<const unsigned char> bytes,
                                                        kel_buffered_word name, kel_out_stream& out) {
    const std::string_view value = kel_var_value(ctx.variables, name.word);
    // The text of an unset variable is all it takes to step aside: whether
    // it is unset, which costs a second look, is the handler's to ask.
    if (value == KEL_UNDEFINED || kel_buffered_word_after_closing_tag(bytes, name, ' ')) return 0;
    write_found(value, out);
    return name.taken;
}

// Whether a set found in the buffer would warn, or might: its handler then
// runs it, and warns where it stands. A value whose end the bytes do not
// show whole goes to the handler too.
[[gnu::cold]] [[gnu::noinline]] bool set_would_warn(std::span<const unsigned char> bytes, kel_buffered_word name,
                                                    kel_buffered_word value) {
    const std::size_t taken = name.taken + value.taken;
    return taken >= bytes.size() || kel_buffered_word_after_closing_tag(bytes, name, ' ') ||
           kel_buffered_word_after_closing_tag(bytes.subspan(name.taken), value, bytes[name.taken - 1]) ||
           value_end_of(ends_in_opening_bracket(value.word), bytes[taken - 1], bytes[taken]) != value_end::whole;
}

}  // namespace

int kel_handle_get(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    if (const std::optional<std::string_view> name = kel_commands_take_buffered_word(ctx, in, get_name_breaks))
        return write_value(ctx, *name, out);
    return write_value(ctx, kel_commands_get_value(ctx, in, get_name_breaks), out);
}

std::size_t kel_handle_get_buffered(kel_context& ctx, std::span<const unsigned char> bytes, kel_out_stream& out) {
    const std::optional<kel_buffered_word> name = kel_commands_buffered_word(bytes, get_name_breaks);
    if (!name) return 0;
    if (ctx.reporter.locating) [[unlikely]]
        return get_located(ctx, bytes, *name, out);
    write_found(kel_var_value(ctx.variables, name->word), out);
    return name->taken;
}

int kel_handle_set(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    const std::string name = kel_commands_get_value(ctx, in, set_name_breaks);
    // The value is read last, so a view of it stays valid while it is stored.
    // Stored before the warning looks ahead, which may read the input again.
    int status;
    bool into_opening_bracket;
    if (const std::optional<std::string_view> value = kel_commands_take_buffered_word(ctx, in, set_value_breaks)) {
        status = store(ctx, name, *value, out);
        into_opening_bracket = ends_in_opening_bracket(*value);
    } else {
        const std::string read = kel_commands_get_value(ctx, in, set_value_breaks);
        status = store(ctx, name, read, out);
        into_opening_bracket = ends_in_opening_bracket(read);
    }
    if (ctx.reporter.locating) {
        // Only a value ended by an '@' looks at the byte after it.
        const int ended_by = in.read_back(1);
        const int next = ended_by == '@' ? in.peek() : kel_in_stream::end_of_input;
        warn_value_end(ctx, name, value_end_of(into_opening_bracket, ended_by, next));
    }
    return status;
}

std::size_t kel_handle_set_buffered(kel_context& ctx, std::span<const unsigned char> bytes, kel_out_stream& out) {
    const std::optional<kel_buffered_word> name = kel_commands_buffered_word(bytes, set_name_breaks);
    if (!name) return 0;
    const std::optional<kel_buffered_word> value = kel_commands_buffered_word(bytes.subspan(name->taken),
                                                                              set_value_breaks);
    if (!value) return 0;
    if (ctx.reporter.locating && set_would_warn(bytes, *name, *value)) [[unlikely]]
        return 0;
    // A store fails only once a work meter is spent (work_meter.h); that
    // failure goes unreported here, where the handler's would be reported:
    // one more cut that the engine survives.
    store(ctx, name->word, value->word, out);
    return name->taken + value->taken;
}

int kel_handle_move(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    const std::string old_name = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    const std::string new_name = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    const int status = kel_var_mv(ctx.variables, old_name.c_str(), new_name.c_str());
    out.flush();
    return status;
}

int kel_handle_string(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    const std::string text = kel_commands_get_string(ctx, in);
    const std::string name = make_temporary_name(ctx);
    const int status = kel_var_set(ctx.variables, name.c_str(), text.c_str());
    out.write(name);
    out.flush();
    return status;
}

int kel_handle_equals(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    const std::string first = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    const std::string second = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    const bool equal = std::strcmp(kel_var_get(ctx.variables, first.c_str()),
                                   kel_var_get(ctx.variables, second.c_str())) == 0;
    out.format("?\"%c\"", equal ? '1' : '0');
    out.flush();
    return 0;
}

int kel_handle_join(kel_context& ctx, kel_in_stream& in, kel_out_stream& /*out*/) {
    const int dropped = in.get();  // the character after the letter, normally a space, is dropped unseen
    if (ctx.reporter.locating && !is_blank(dropped)) [[unlikely]]
        warn_dropped(ctx, dropped);
    const std::string first = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    const std::string second = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    // Joined before storing: the store may replace the buffers both values live in.
    const std::string joined = std::string(kel_var_get(ctx.variables, first.c_str())) +
                               kel_var_get(ctx.variables, second.c_str());
    return kel_var_set(ctx.variables, first.c_str(), joined.c_str());
}

int kel_handle_info(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    const std::string word = kel_commands_get_value(ctx, in, KEL_WORD_BREAK_SET);
    if (word.starts_with('c'))
        out.format("%lu", static_cast<unsigned long>(kel_variables_count(ctx.variables)));
    else
        kel_notify<kel_message::version>(out, 0, 3, 0);
    return 0;
}
