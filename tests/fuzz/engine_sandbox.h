// What the engine's fuzz targets share: a private working directory for the
// files an input includes, and a budget of work per input.
//
// The template language can ask for unbounded work (a loop that never ends,
// includes that fan out, a value doubled again and again), so a fuzz input
// that asks for too much is cut short deterministically: past the budget,
// compositions return -1 without composing, lookups find nothing and stores
// fail. Every cut is a path the engine already has to survive.
#pragma once

#include <cstddef>
#include <string_view>

// Makes the private directory (once per process) and changes into it, empties
// it, and writes the files of the input there.
struct fuzz_file {
    std::string_view name;
    std::string_view text;
};
void fuzz_prepare_directory(const fuzz_file* files, std::size_t count);

// Starts an input: a fresh variable table, the same pseudo-random sequence
// and a full budget.
void fuzz_begin_input();
