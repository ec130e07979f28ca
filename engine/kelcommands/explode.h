// The splitting behind the explode command, apart from the variable table so
// that what happens after a failing store can be exercised.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Stores value under name and returns 0, or a failure status.
using kel_store = std::function<int(const char* name, const char* value)>;

// Splits value at every byte of delimiters, stores the tokens under name[0],
// name[1], ... and their count under name[#]. After the first store that
// fails nothing more is stored; its status is the result. Returns 0 otherwise.
int kel_explode_into(const std::string& name, std::string_view value, std::string_view delimiters,
                     const kel_store& store);
