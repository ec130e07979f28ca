// The dispatcher: a command letter looked up in the table of the language's
// commands, and its handler run under one bound on nesting.
#pragma once

#include <cstddef>
#include <span>

#include "stream.h"

struct kel_context;

// Reads one command letter, right after a '?', and runs its handler. Returns 0,
// or -1 when the handler failed.
int kel_command_processor(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);

// Runs the buffered form of the command of this
// letter (kelcommands/variables.h), under the same bound on nesting as every handler,
// and returns how many of the bytes the command took. 0 when the letter has
// no such form, when the command would nest too deep, or when its form
// declines the bytes.
std::size_t kel_command_processor_buffered(kel_context& ctx, unsigned char letter, std::span<const unsigned char> bytes,
                                           kel_out_stream& out);
