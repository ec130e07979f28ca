// The tape engine: composes a template stream into an output stream.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "stream.h"

struct kel_context;

inline constexpr std::size_t KEL_TAPE_SIZE = 128;

// The ring of recently read characters, addressed by stream position. Only the
// current slot and the one before it are ever read back, and when the composer
// copies a run of text at once it brings only those two up to date.
using kel_tape = std::array<unsigned char, KEL_TAPE_SIZE>;

// Reading a byte 255 and reaching the end of input look alike on the tape.
inline constexpr unsigned char KEL_END_OF_INPUT = 255;

// Leaves on the tape what reading the bytes one at a time from position
// start on would leave in the slots that are ever read back: nothing reads a
// slot further back than the one before the current one, so the last two.
inline void kel_record_on_tape(kel_tape& tape, std::uint64_t start, std::span<const unsigned char> bytes) {
    // The byte at index i goes to the slot of position start + 1 + i.
    const std::uint64_t end = start + bytes.size();
    if (bytes.size() >= 2) tape[(end - 1) % KEL_TAPE_SIZE] = bytes[bytes.size() - 2];
    if (!bytes.empty()) tape[end % KEL_TAPE_SIZE] = bytes.back();
}

// Sets the first length bytes of the tape (at most its size) to newlines.
void init_tape_copy_buffer(std::span<unsigned char> tape, int length);

// Composes in, from its position to its end, into out: text one character
// behind the read position, comment lines dropped, blocks run, and one space
// for the last character. Returns 0.
int kel_compose_stream(kel_context& ctx, kel_in_stream& in, kel_out_stream& out);

// Runs one command block, right after its opening tag, up to and including
// its closing tag. Returns 0 at the closing tag, -1 when the input ends first.
int kel_inline_command_processor(kel_context& ctx, kel_in_stream& in, kel_out_stream& out, kel_tape& tape);
// The same for a block whose opening tag's '@' lies at opened_at, before
// the position the input stands at.
int kel_inline_command_processor(kel_context& ctx, kel_in_stream& in, kel_out_stream& out, kel_tape& tape,
                                 std::uint64_t opened_at);
