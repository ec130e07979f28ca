#include "engine_sandbox.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "file_system.h"
#include "kelvar.h"
#include "memory_file_system.h"
#include "work_meter.h"

namespace {

// In units of about one slot comparison or one byte: a few compositions (each
// costs 1024 and the bytes it reads) or some thousands of variable operations,
// under a millisecond under instrumentation. The fuzzer keeps inputs whose
// loops never end, and those spend the whole budget, so the budget sets its
// speed: at 2^13, with inputs of at most 1 KiB, some 5,000 inputs a second on
// one core, with the coverage that 2^17 reached in the same time. The
// engine's nesting bounds stay within reach through arguments (256 commands)
// and are held by the tests for includes. KELMORA_FUZZ_BUDGET_LOG2 trades
// speed for depth (17 reaches 64 nested includes, at a third of the speed).
std::size_t budget_from_environment() {
    const char* log2 = std::getenv("KELMORA_FUZZ_BUDGET_LOG2");
    const int shift = log2 != nullptr ? std::atoi(log2) : 13;
    return std::size_t{1} << std::clamp(shift, 8, 30);
}

const std::size_t work_budget = budget_from_environment();
std::size_t work_left = work_budget;

bool spend(std::size_t cost) {
    if (cost > work_left) {
        work_left = 0;
        return false;
    }
    work_left -= cost;
    return true;
}

// Only the files an input wrote can be read: nothing else is in memory.
memory_file_system& files() {
    static memory_file_system held;
    return held;
}

}  // namespace

fuzz_input_scope::fuzz_input_scope(const fuzz_file* files_of_input, std::size_t count) {
    memory_file_system& held = files();
    for (std::size_t i = 0; i < count; ++i) held.add(std::string(files_of_input[i].name), files_of_input[i].text);
    ctx_.disk.use(held);
    ctx_.variables.meter = spend;
    ctx_.random.seed(1);  // every run of an input alike
    work_left = work_budget;
}

fuzz_input_scope::~fuzz_input_scope() { files().clear(); }
