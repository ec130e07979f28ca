/*
 * Reads one command letter from the input and runs the handler that a table built at compile time
 * holds for it. The handler gets the same two streams, so it reads its own arguments from where
 * the letter ended. An unknown letter and a failed handler are both reported on standard error and
 * in the page, but only the failure gives -1.
 */
#include <array>
#include <cstdio>
#include <initializer_list>

#include "kelcommands.h"

#include "tape.h"

namespace {

using kel_handler = int (*)(kel_in_stream& in, kel_out_stream& out);

struct kel_command {
    unsigned char letter;
    kel_handler handler;
};

// The command letters of the language. Every other byte is an unknown command.
constexpr std::initializer_list<kel_command> kel_commands = {
    {'"', kel_handle_string},
    {'=', kel_handle_equals},
    {'b', kel_handle_info},
    {'e', kel_handle_explode},
    {'f', kel_handle_if},
    {'g', kel_handle_get},
    {'i', kel_handle_include},
    {'j', kel_handle_join},
    {'m', kel_handle_move},
    {'r', kel_handle_math},
    {'s', kel_handle_set},
    {'u', kel_handle_substring},
    {'w', kel_handle_while},
};

constexpr std::array<kel_handler, 256> make_dispatch_table() {
    // The braces set all 256 slots to null, which is how an unlisted byte is recognised later. A
    // letter listed twice would keep its later handler.
    std::array<kel_handler, 256> table{};
    for (const kel_command& command : kel_commands) table[command.letter] = command.handler;
    return table;
}

constexpr std::array<kel_handler, 256> dispatch_table = make_dispatch_table();

}  // namespace

int kel_command_processor(kel_in_stream& in, kel_out_stream& out) {
    // The cast keeps the index within 0 to 255: byte 0xE9 looks up slot 233, and is reported below
    // as dec -23.
    const auto letter = static_cast<unsigned char>(in.get());
    const kel_handler handler = dispatch_table[letter];
    if (handler == nullptr) {
        std::fprintf(stderr, "[tape] kel_command_processor: unknown command %c (dec: %d)\n", letter,
                     static_cast<signed char>(letter));
        out.format("\nKelmora unknown command %c\n", letter);
        return 0;
    }
    if (handler(in, out) == 0) return 0;
    std::fprintf(stderr, "[tape] kel_inline_command_processor: command handler for %c returned an error code.\n",
                 letter);
    out.format("\nKelmora command handler for %c returned an error code.\n", letter);
    return -1;
}
