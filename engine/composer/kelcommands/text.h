// The commands that cut, compute and split: substring, math and explode.
// Each handler is called as those of kelcommands/variables.h are.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "stream.h"

struct kel_context;

int kel_handle_substring(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
int kel_handle_math(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);
int kel_handle_explode(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);

// The splitting behind the explode command, apart from the variable table so
// that what happens after a failing store can be exercised.
// Stores value under name and returns 0, or a failure status.
using kel_store = std::function<int(const char* name, const char* value)>;

// Splits value at every byte of delimiters, stores the tokens under name[0],
// name[1], ... and their count under name[#]. After the first store that
// fails nothing more is stored; its status is the result. Returns 0 otherwise.
int kel_explode_into(const std::string& name, std::string_view value, std::string_view delimiters,
                     const kel_store& store);
