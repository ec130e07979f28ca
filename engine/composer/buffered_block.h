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
