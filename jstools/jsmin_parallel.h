// The minifier over a large regular file on several threads at once, with
// exactly the output of one pass from its start (jsmin_blocks).
//
// The file is cut into chunks. Each chunk but the first is minified ahead
// by a worker from a guess at the method's state where the chunk begins (as
// if a line began there), and the worker notes the state, the offset and the
// bytes written at the end of a turn every few kilobytes. The first chunk is
// minified from the start. Then, chunk by chunk, a machine goes on from the
// true state where the chunk before ended, one turn at a time, until its
// state at the end of a turn is one that the worker noted at the same
// offset: from the same state at the same place both write the same, so the
// worker's bytes from there stand for the rest of the chunk. A chunk where
// that never happens (a guess inside a long string or comment, say) is
// minified by that machine itself, so the output is the one pass's always;
// only the time depends on the guesses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_io.h"
#include "jsmin.h"

struct jsmin_parallel_sizes {
    std::size_t chunk = std::size_t{512} << 10;
    // How often a worker notes its state, in bytes of the input.
    std::size_t note_every = 1024;
    // The threads that minify ahead; 0: one for each core but the caller's,
    // up to seven.
    unsigned workers = 0;
    // The block sizes of the workers' machines, and of the true machine,
    // which mostly goes a few kilobytes before it meets a note.
    jsmin_buffer_sizes blocks = {std::size_t{64} << 10, std::size_t{64} << 10};
    jsmin_buffer_sizes true_blocks = {std::size_t{16} << 10, std::size_t{16} << 10};
};

// Minifies the size bytes of the regular file open at fd into sink, as
// jsmin_blocks would from its start. Read errors are left in read_error.
jsmin_outcome jsmin_in_parallel(int fd, std::uint64_t size, block_sink& sink, int& read_error,
                                const jsmin_parallel_sizes& sizes = {});
