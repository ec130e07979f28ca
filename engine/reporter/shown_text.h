// Text as a line of standard error shows it: control bytes, which would
// split the line or reach the terminal as commands, written as escapes.
#pragma once

#include <string>
#include <string_view>

// Appends text to shown with each control byte (below 0x20, and 0x7f)
// written as "\n", "\t" or "\xHH"; every other byte as it is.
void kel_append_shown(std::string& shown, std::string_view text);
