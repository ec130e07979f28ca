// Command blocks whose first command is a get or a set that lies whole in the
// input's buffer: the common blocks <@?g name@> and <@?s name value@>.
#pragma once

#include <cstddef>
#include <span>

#include "tape.h"

struct kel_context;

// Runs one command block, right after its opening tag, as
// kel_inline_command_processor does, and returns what it would. A first
// command that the buffer holds whole runs from there at once, and a block
// that closes right after it is closed here; the rest of any other block, or
// all of it, goes the long way.
int kel_compose_buffered_block(kel_context& ctx, kel_in_stream& in, kel_out_stream& out, kel_tape& tape);

// The dispatcher's side of it: runs the buffered form of the command of this
// letter (kelcommands.h), under the same bound on nesting as every handler,
// and returns how many of the bytes the command took. 0 when the letter has
// no such form, when the command would nest too deep, or when its form
// declines the bytes.
std::size_t kel_command_processor_buffered(kel_context& ctx, unsigned char letter, std::span<const unsigned char> bytes,
                                           kel_out_stream& out);
