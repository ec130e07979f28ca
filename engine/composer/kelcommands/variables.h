// The commands that read, store, rename, compare and join variables.
//
// Every handler takes the input positioned right after its command letter and
// the output it writes to, and returns 0 for success or -1 for failure.
#pragma once

#include <cstddef>
#include <span>

#include "stream.h"

struct kel_context;

int kel_handle_get(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
int kel_handle_set(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);

// The same commands for arguments that lie whole in the input's buffer,
// given the buffered bytes after the letter and the space after it. When the
// handler would read its arguments from those bytes alone, each runs the
// command as the handler would and returns how many of them the handler
// would read, up to and including the byte that ends its last argument; else
// it does nothing and returns 0. Neither reads the input.
std::size_t kel_handle_get_buffered(kel_context& ctx, std::span<const unsigned char> bytes, kel_out_stream& out);
std::size_t kel_handle_set_buffered(kel_context& ctx, std::span<const unsigned char> bytes, kel_out_stream& out);

int kel_handle_move(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
int kel_handle_string(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
int kel_handle_equals(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
int kel_handle_join(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
int kel_handle_info(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
