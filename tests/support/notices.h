// The texts that the engine writes into a page and on standard error when
// something goes wrong, for building expected outputs in tests.
#pragma once

#include <string>

namespace notice {

// The std::string in front makes + append the letter; a bare literal plus a char would move the
// literal's pointer instead. Both newlines belong to the page, so unknown command x between A and
// C gives A, the notice on a line of its own, then C.
inline std::string unknown_command(char letter) { return std::string("\nKelmora unknown command ") + letter + "\n"; }
inline std::string handler_failed(char letter) {
    return std::string("\nKelmora command handler for ") + letter + " returned an error code.\n";
}
// Being inline, the constant is one object shared by all test files that include this header.
inline const std::string processor_error = "\nKelmora command processor error.\n";
inline std::string nested_too_deep(char letter) {
    return std::string("\nKelmora nesting error: commands nested more than 256 deep, command ") + letter +
           " not run.\n";
}
inline const std::string open_block_at_end =
    "\nKelmora syntax error: EOF reached before closing command tag --- stopped with this kel file\n";
inline const std::string block_failed = "\nkel_inline_command_processor returned an error status.\n";

}  // namespace notice

namespace diagnostic {

// For letters below 128, whose byte value reads the same signed or not.
inline std::string unknown_command(char letter) {
    // The letter appears as itself and as its number: x gives "unknown command x (dec: 120)".
    return std::string("[tape] kel_command_processor: unknown command ") + letter +
           " (dec: " + std::to_string(static_cast<int>(letter)) + ")\n";
}
inline std::string handler_failed(char letter) {
    return std::string("[tape] kel_inline_command_processor: command handler for ") + letter +
           " returned an error code.\n";
}
// Diagnostics end with a newline but, unlike the page's notices, do not begin with one, so
// expected standard error is built by joining them as they are.
inline const std::string processor_error =
    "[tape] kel_inline_command_processor: kel_command_processor returned a non-success status.\n";
// The limit 256 is spelled out here and in the page's notice, so a new limit must be edited in
// both.
inline std::string nested_too_deep(char letter) {
    return std::string("[tape] kel_command_processor: commands nested more than 256 deep, command ") + letter +
           " not run.\n";
}
inline const std::string open_block_at_end =
    "[tape] kel_inline_command_processor: syntax error: EOF reached before @> --- stopped with this kel file\n";
inline const std::string block_failed = "[tape] kel_inline_command_processor returned an error status.\n";
inline const std::string if_failed = "kelcommands: kel_handle_if: kel_compose_stream returned an error status!\n";

}  // namespace diagnostic
