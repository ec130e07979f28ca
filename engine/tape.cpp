/*
 * Copies a template to the output byte by byte, skipping comment lines and handing <@ ... @> tags
 * to the inline processor. Both loops share one stream and one tape, a ring of recent bytes
 * indexed by stream position, so either can look one byte back across the hand-over. Output lags a
 * byte behind input, because only the next byte shows whether < opens a tag.
 */
#include "tape.h"

#include <algorithm>
#include <cstdio>

#include "kelvar.h"

namespace {

constexpr std::size_t slot_mask = KEL_TAPE_SIZE - 1;
static_assert((KEL_TAPE_SIZE & slot_mask) == 0, "slots are taken with a mask");

unsigned char& current_slot(const kel_in_stream& in, kel_tape& tape) {
    return tape[in.position() & slot_mask];
}

unsigned char previous_slot(const kel_in_stream& in, const kel_tape& tape) {
    // Unsigned wrap-around makes position 0 address the last slot.
    return tape[(in.position() - 1) & slot_mask];
}

// Reads one character into the slot of the position after the read. The end
// of input does not advance the position, so its marker overwrites the slot
// of the last character.
unsigned char read_onto_tape(kel_in_stream& in, kel_tape& tape) {
    const auto byte = static_cast<unsigned char>(in.get());
    current_slot(in, tape) = byte;
    return byte;
}

void skip_comment_line(kel_in_stream& in, kel_tape& tape) {
    unsigned char c;
    do c = read_onto_tape(in, tape);
    while (c != '\n' && c != KEL_END_OF_INPUT);
}

// Takes over a tag's error text once # has been read in it; the messages to stderr still appear.
kel_out_stream& null_sink() {
    static kel_out_stream sink(kel_sink::null);
    return sink;
}

}  // namespace

void init_tape_copy_buffer(std::span<unsigned char> tape, int length) {
    if (length <= 0) return;
    const std::size_t count = std::min(tape.size(), static_cast<std::size_t>(length));
    // The newlines put a line start before the first byte, so a # that opens the template begins a
    // comment line.
    std::fill_n(tape.begin(), count, '\n');
}

int kel_compose_stream(kel_in_stream& in, kel_out_stream& out) {
    kel_tape tape;
    init_tape_copy_buffer(tape, KEL_TAPE_SIZE);
    // The step counter only ever matters as zero or not zero.
    bool first_step_done = false;
    for (;;) {
        const unsigned char current = read_onto_tape(in, tape);
        const unsigned char previous = previous_slot(in, tape);
        if (previous == '<' && current == '@') {
            if (kel_inline_command_processor(in, out, tape) == -1) {
                out.write("\nkel_inline_command_processor returned an error status.\n");
                std::fputs("[tape] kel_inline_command_processor returned an error status.\n", stderr);
            }
            // The > of the closing tag is the current byte here; without this read the next step
            // would write it out.
            read_onto_tape(in, tape);
        } else if (previous == '\n' && current == '#') {
            skip_comment_line(in, tape);
        } else if (current == KEL_END_OF_INPUT) {
            out.put(' ');
            return 0;
        } else {
            // With ab as the whole input, the first step writes nothing, the second writes a, and
            // the end of input writes a space in place of b.
            if (first_step_done) out.put(previous);
            first_step_done = true;
        }
    }
}

int kel_inline_command_processor(kel_in_stream& in, kel_out_stream& out, kel_tape& tape) {
    kel_out_stream* error_sink = &out;
    for (;;) {
        // The opening @ is still on the tape, so <@> is already a complete tag: reading > finds @
        // before it.
        if (previous_slot(in, tape) == '@' && current_slot(in, tape) == '>') {
            kel_var_remove_orphans();
            return 0;
        }
        const unsigned char c = read_onto_tape(in, tape);
        if (c == KEL_END_OF_INPUT) {
            error_sink->write(
                "\nKelmora syntax error: EOF reached before closing command tag --- stopped with this kel file\n");
            std::fputs("[tape] kel_inline_command_processor: syntax error: EOF reached before @> --- stopped with "
                       "this kel file\n",
                       stderr);
            return -1;
        }
        if (c == '#') {
            error_sink = &null_sink();
        } else if (c == '?') {
            // The processor reads from the stream without the tape, so the slot at the new
            // position is stale until it is set below.
            if (kel_command_processor(in, out) != 0) {
                error_sink->write("\nKelmora command processor error.\n");
                std::fputs("[tape] kel_inline_command_processor: kel_command_processor returned a non-success "
                           "status.\n",
                           stderr);
            }
            // Whatever ended the command counts as the '@' of a closing tag.
            current_slot(in, tape) = '@';
        }
    }
}
