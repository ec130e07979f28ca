#include "dispatch.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <span>

#include "bounds.h"
#include "buffered_block.h"
#include "command_letters.h"
#include "context.h"
#include "depth_guard.h"
#include "diagnostics.h"
#include "heed.h"
#include "kelcommands.h"
#include "kelcommands/control.h"
#include "kelcommands/include.h"
#include "kelcommands/text.h"
#include "kelcommands/variables.h"
#include "message_raise.h"
#include "tape.h"

namespace {

using kel_handler = int (*)(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
// A handler's form for arguments that lie whole in the input's buffer (kelcommands.h).
using kel_buffered_handler = std::size_t (*)(kel_context& ctx, std::span<const unsigned char> bytes,
                                             kel_out_stream& out);

struct kel_command {
    unsigned char letter;
    kel_handler handler;
    kel_buffered_handler buffered = nullptr;
};

// The command letters of the language. Every other byte is an unknown command.
constexpr std::initializer_list<kel_command> commands = {
    {'"', kel_handle_string},
    {'=', kel_handle_equals},
    {'b', kel_handle_info},
    {'e', kel_handle_explode},
    {'f', kel_handle_if},
    {'g', kel_handle_get, kel_handle_get_buffered},
    {'i', kel_handle_include},
    {'j', kel_handle_join},
    {'m', kel_handle_move},
    {'r', kel_handle_math},
    {'s', kel_handle_set, kel_handle_set_buffered},
    {'u', kel_handle_substring},
    {'w', kel_handle_while},
};

constexpr bool letters_listed() {
    std::size_t at = 0;
    for (const kel_command& command : commands)
        if (at >= kel_command_letters.size() || static_cast<unsigned char>(kel_command_letters[at++]) != command.letter)
            return false;
    return at == kel_command_letters.size();
}
static_assert(letters_listed(), "command_letters.h lists other letters than the dispatcher's table");

// One form of every command, by letter; null for a letter without that form.
template <typename Form>
constexpr std::array<Form, 256> dispatch_table_of(Form kel_command::*form) {
    std::array<Form, 256> table{};
    for (const kel_command& command : commands) table[command.letter] = command.*form;
    return table;
}

constexpr std::array<kel_handler, 256> dispatch_table = dispatch_table_of(&kel_command::handler);
constexpr std::array<kel_buffered_handler, 256> buffered_dispatch_table = dispatch_table_of(&kel_command::buffered);

// Carries the letter of a refused command out to the outermost command.
struct nesting_overflow {
    unsigned char letter;
};

// Refusing only the innermost command would leave the loops around it
// running: a loop whose ending command lies past the bound would never end.
// So the whole command that nested too deep is abandoned where its reading
// stopped, and the refusal is reported where that command stood.
int report_overflow(kel_context& ctx, const nesting_overflow& overflow, kel_out_stream& out) {
    kel_raise<kel_message::commands_nested_too_deep>(ctx.reporter, out, KEL_COMMAND_NESTING_LIMIT, overflow.letter);
    return -1;
}

// False when one more command would nest deeper than the bound.
bool may_run(const kel_context& ctx) { return ctx.command_depth < KEL_COMMAND_NESTING_LIMIT; }

int run_handler(kel_context& ctx, kel_handler handler, unsigned char letter, kel_in_stream& in, kel_out_stream& out) {
    if (!may_run(ctx)) throw nesting_overflow{letter};
    const kel_depth_guard level(ctx.command_depth);
    if (ctx.command_depth > 1) return handler(ctx, in, out);
    try {
        return handler(ctx, in, out);
    } catch (const nesting_overflow& overflow) {
        return report_overflow(ctx, overflow, out);
    }
}

}  // namespace

int kel_command_processor(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    kel_heed(ctx);
    const auto letter = static_cast<unsigned char>(in.get());
    const kel_handler handler = dispatch_table[letter];
    if (handler == nullptr) {
        kel_raise<kel_message::unknown_command>(ctx.reporter, out, letter, static_cast<signed char>(letter));
        return 0;
    }
    if (run_handler(ctx, handler, letter, in, out) == 0) return 0;
    kel_raise<kel_message::command_handler_failed>(ctx.reporter, out, letter);
    return -1;
}

std::size_t kel_command_processor_buffered(kel_context& ctx, unsigned char letter, std::span<const unsigned char> bytes,
                                           kel_out_stream& out) {
    const kel_buffered_handler buffered = buffered_dispatch_table[letter];
    // A command past the bound goes the long way, to be refused there. Below
    // it, a buffered form takes no level: it runs no command inside.
    if (buffered == nullptr || !may_run(ctx) || !ctx.buffered_forms) return 0;
    return buffered(ctx, bytes, out);
}
