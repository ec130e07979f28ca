// The command that composes another template, found along the search path
// or held in a variable, in place. Called as the handlers of
// kelcommands/variables.h are.
#pragma once

#include "stream.h"

struct kel_context;

int kel_handle_include(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
