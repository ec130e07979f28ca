// Most blocks of a page write a variable, <@?g name@>, or set one,
// <@?s name value@>. When such a command lies whole in the input's buffer it
// runs from there at once, with the effects that the block processor, the
// dispatcher and the handler would have had one byte at a time. What the
// command does with its arguments is its handler's buffered form, reached
// through the dispatcher; the block's shape, its closing tag, the sweep at
// its end, the two tape slots that are read back and the input taken up to
// the '>' are the block's business, here. Whatever follows the command other
// than the closing tag goes to the block processor, as after any command.
#include "buffered_block.h"

#include <array>
#include <cstdint>
#include <span>

#include "context.h"
#include "dispatch.h"
#include "kelvar.h"

namespace {

// What the block processor leaves on the tape at a closing tag that follows
// a command: whatever ended the command counts as its '@'.
constexpr std::array<unsigned char, 2> closing_tag = {'@', '>'};

}  // namespace

int kel_compose_buffered_block(kel_context& ctx, kel_in_stream& in, kel_out_stream& out, kel_tape& tape) {
    constexpr std::size_t command = 3;  // "?g " or "?s "
    const std::span<const unsigned char> ahead = in.buffered();
    const bool shaped = ahead.size() >= command && ahead[0] == '?' && ahead[2] == ' ';
    const std::size_t taken = shaped ? kel_command_processor_buffered(ctx, ahead[1], ahead.subspan(command), out) : 0;
    if (taken == 0) return kel_inline_command_processor(ctx, in, out, tape);
    const std::uint64_t start = in.position();  // just after the block's '@'
    const std::size_t ran = command + taken;
    if (ran < ahead.size() && ahead[ran] == '>') {
        kel_var_remove_orphans(ctx.variables);
        kel_record_on_tape(tape, start + ran - 1, closing_tag);
        in.advance(ran + 1);
        return 0;
    }
    kel_record_on_tape(tape, start + ran - 1, std::span(closing_tag).first(1));
    in.advance(ran);
    return kel_inline_command_processor(ctx, in, out, tape, start - 1);
}
