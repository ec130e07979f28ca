// Text as a string of a JSON line shows it. Every line must parse as UTF-8
// JSON wherever it is read, so what no JSON string can hold is replaced.
#pragma once

#include <string>
#include <string_view>

// Appends text to json between double quotes: '"' and '\' escaped, each
// control byte (below 0x20, and 0x7f, which would reach a terminal) as
// "\n", "\t", "\r", "\b", "\f" or "\u00XX", valid UTF-8 as it is, and each
// byte that is not part of a valid UTF-8 character as U+FFFD, "\ufffd".
void kel_append_json_string(std::string& json, std::string_view text);
