// What the engine's fuzz targets share: files held in memory for the
// templates an input includes, and a budget of work per input.
//
// The template language can ask for unbounded work (a loop that never ends,
// includes that fan out, a value doubled again and again), so a fuzz input
// that asks for too much is cut short deterministically: past the budget,
// compositions return -1 without composing, lookups find nothing and stores
// fail. Every cut is a path the engine already has to survive.
#pragma once

#include <cstddef>
#include <string_view>

#include "context.h"

struct fuzz_file {
    std::string_view name;
    std::string_view text;
};

// One input's run, in a fresh context (an empty variable table, the same
// pseudo-random sequence and a full budget), over files in memory that hold the input's
// files alone. What the run leaves (variables, files) is released when the
// scope ends, so that every allocation of an input is freed within it: the
// fuzzer takes a run that allocates more than it frees for a leak and runs it
// again to look.
class fuzz_input_scope {
public:
    fuzz_input_scope(const fuzz_file* files, std::size_t count);
    ~fuzz_input_scope();
    fuzz_input_scope(const fuzz_input_scope&) = delete;
    fuzz_input_scope& operator=(const fuzz_input_scope&) = delete;

    // What the input is composed in.
    kel_context& context() { return ctx_; }

private:
    kel_context ctx_;
};
