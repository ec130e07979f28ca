// Most blocks of a page write a variable, <@?g name@>, or set one,
// <@?s name value@>. When such a block lies whole in the input's buffer it
// is run here at once, with the effects that the block processor, the
// dispatcher and the handler would have had one byte at a time. The block's
// shape, the sweep at its end, the two tape slots that are read back and the
// input taken up to the '>' are the block's business, here; what the command
// does with its arguments is its handler's buffered form, reached through the
// dispatcher. Every other shape of block, and one that a refill cuts, goes
// the long way.
#include "buffered_block.h"

#include <array>
#include <span>
#include <string_view>

#include "byte_scan.h"
#include "kelvar.h"

namespace {

constexpr std::string_view closing = "@>";

// Where the block's closing tag begins in bytes, or npos. Every break set
// holds '@', so a command's arguments end at the first '@' at the latest:
// in a block that the buffered forms take, that '@' begins the closing tag.
std::size_t closing_tag_in(std::span<const unsigned char> bytes) {
    const std::size_t at = kel_first_of(bytes, std::array<unsigned char, 1>{'@'});
    return at + 1 < bytes.size() && bytes[at + 1] == '>' ? at : std::string_view::npos;
}

}  // namespace

bool kel_compose_buffered_block(kel_in_stream& in, kel_out_stream& out, kel_tape& tape) {
    constexpr std::size_t command = 3;  // "?g " or "?s "
    const std::span<const unsigned char> ahead = in.buffered();
    if (ahead.size() < command || ahead[0] != '?' || ahead[2] != ' ') return false;
    const std::span<const unsigned char> arguments = ahead.subspan(command);
    const std::size_t at = closing_tag_in(arguments);
    if (at == std::string_view::npos || !kel_command_processor_buffered(ahead[1], arguments.first(at + 1), out))
        return false;
    kel_var_remove_orphans();
    const std::size_t ran = command + at + closing.size();
    kel_record_on_tape(tape, in.position(), ahead.first(ran));
    in.advance(ran);
    return true;
}
