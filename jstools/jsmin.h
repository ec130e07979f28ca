// The JavaScript minifier: comments and needless white space out, in one
// pass over the bytes, with two characters of window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "block_io.h"

// The sizes of the blocks a run reads and writes. The tests make them tiny
// so that every kind of text meets a refill or a flush somewhere. A run
// spends less on the system calls and the copies from and to the page cache
// with a megabyte each than with smaller blocks.
struct jsmin_buffer_sizes {
    std::size_t read = std::size_t{1} << 20;
    std::size_t write = std::size_t{1} << 20;
};

struct jsmin_outcome {
    // Null when the whole source was minified, otherwise the message of the
    // failure that stopped it ("Unterminated comment." and so on).
    const char* message = nullptr;
    // How many bytes of the source the method took in before it stopped.
    std::uint64_t consumed = 0;
};

// Minifies everything that source yields into sink. What was written before
// a failure has reached the sink when this returns; read and write errors
// stay in source and sink for the caller to check.
jsmin_outcome jsmin_blocks(block_source& source, block_sink& sink, const jsmin_buffer_sizes& sizes = {});

// Minifies everything readable from source into destination. Returns null
// when the whole source was minified, or the message of the failure that
// stopped it ("Unterminated comment." and so on); what was written before a
// failure stays in destination. Read and write errors are left in the
// streams' error indicators for the caller to check.
const char* jsmin_stream(std::FILE* source, std::FILE* destination);

// Minifies the file at source_path into the file at destination_path,
// creating the destination's missing directories. Reports every failure on
// standard error and returns 1 then; returns 0 after a complete minification.
int minify_js(const char* source_path, const char* destination_path);
