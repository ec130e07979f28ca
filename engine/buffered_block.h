// The common blocks <@?g name@> and <@?s name value@>, run at once when they
// lie whole in the input's buffer.
#pragma once

#include <span>

#include "tape.h"

// Right after a block's opening tag: runs the block and returns true when it
// is one of those, whole in the buffer; else reads nothing and returns false.
bool kel_compose_buffered_block(kel_in_stream& in, kel_out_stream& out, kel_tape& tape);

// The dispatcher's side of it: runs the buffered form of the command of this
// letter over its arguments (kelcommands.h), under the same bound on nesting
// as every handler. False when the letter has no such form, when the command
// would nest too deep, or when its form declines the arguments.
bool kel_command_processor_buffered(unsigned char letter, std::span<const unsigned char> arguments,
                                    kel_out_stream& out);
