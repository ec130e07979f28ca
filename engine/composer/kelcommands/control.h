// The commands that compose a body block: once when a flag holds 1 (if),
// again and again while a number is positive (while). Each handler is
// called as those of kelcommands/variables.h are.
#pragma once

#include "stream.h"

struct kel_context;

int kel_handle_if(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
int kel_handle_while(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
