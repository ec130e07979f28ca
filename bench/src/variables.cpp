// The variable table's cost per operation at growing sizes, measured through
// the engine as templates use it and, for comparison, by direct calls.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "context.h"
#include "kelvar.h"
#include "tape.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Seconds that compose takes for text, from memory into a null sink.
double compose_seconds(kel_context& ctx, const std::string& text) {
    // Both streams are built before the clock starts, so their setup is not timed.
    kel_in_stream in(text.data(), text.size());
    kel_out_stream out(kel_sink::null);
    const auto start = clock_type::now();
    kel_compose_stream(ctx, in, out);
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The whole loop is passed as one function, so the indirect call is paid once per batch and not
// once per operation.
double call_seconds(const std::function<void()>& calls) {
    const auto start = clock_type::now();
    calls();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::string blocks(long size, const std::function<std::string(long)>& block) {
    std::string text;
    for (long i = 0; i < size; ++i) text += block(i);
    return text + "\n";
}

std::string name(long i) { return "v" + std::to_string(i); }

// Sums seconds per operation over the rounds. A vector keeps the order of first use, which is the
// order of the printed rows.
struct timings {
    std::vector<std::pair<std::string, double>> seconds;
    void add(const std::string& what, double s) {
        for (auto& [name_, total] : seconds)
            if (name_ == what) {
                total += s;
                return;
            }
        seconds.emplace_back(what, s);
    }
};

// One round at size: a fresh table, then every operation size times.
void one_round(long size, const std::vector<std::string>& templates, timings& t) {
    {
        // The order matters: the first pass needs an empty table, the second needs the names
        // already set, and the gets run before the mv pass works on the same names.
        kel_context ctx;
        t.add("set (new)", compose_seconds(ctx, templates[0]));
        t.add("set (again)", compose_seconds(ctx, templates[1]));
        t.add("get", compose_seconds(ctx, templates[2]));
        t.add("get, random order", compose_seconds(ctx, templates[7]));
        t.add("temporary+sweep", compose_seconds(ctx, templates[3]));
        t.add("mv", compose_seconds(ctx, templates[4]));
        // These two are set by direct calls outside the clock. The explode template is a single
        // block over a list of size elements, so its row shows the cost per element.
        kel_var_set(ctx.variables, "sep", ",");
        kel_var_set(ctx.variables, "list", templates[5].c_str());
        t.add("explode", compose_seconds(ctx, "<@?e list sep@>\n"));
        t.add("get exploded", compose_seconds(ctx, templates[6]));
    }
    // The direct calls start from an empty table of their own; the first context is already
    // destroyed here.
    kel_context ctx;
    // Building each name is inside the timed loop, for the sets and the gets alike.
    t.add("api set", call_seconds([&] {
              for (long i = 0; i < size; ++i) kel_var_set(ctx.variables, name(i).c_str(), "value");
          }));
    t.add("api get", call_seconds([&] {
              for (long i = 0; i < size; ++i) kel_var_get(ctx.variables, name(i).c_str());
          }));
}

// one_round picks these by position, so a new template belongs at the end. Index 5 is the bare
// list, not a template.
std::vector<std::string> templates_for(long size) {
    std::string list;
    // Size 3 gives 0,1,2 with no comma at the end.
    for (long i = 0; i < size; ++i) list += (i > 0 ? "," : "") + std::to_string(i);
    std::vector<long> order(static_cast<std::size_t>(size));
    std::iota(order.begin(), order.end(), 0L);
    // Seeding with the size gives a table size the same shuffled order in each run.
    std::shuffle(order.begin(), order.end(), std::mt19937_64(size));
    return {blocks(size, [](long i) { return "<@?s " + name(i) + " value" + std::to_string(i) + "@>"; }),
            blocks(size, [](long i) { return "<@?s " + name(i) + " again@>"; }),
            blocks(size, [](long i) { return "<@?g " + name(i) + "@>"; }),
            blocks(size, [](long) { return std::string("<@?\"text\"@>"); }),
            blocks(size, [](long i) { return "<@?m " + name(i) + " w" + std::to_string(i) + "@>"; }),
            list,
            blocks(size, [](long i) { return "<@?g list[" + std::to_string(i) + "]@>"; }),
            blocks(size, [&](long i) { return "<@?g " + name(order[static_cast<std::size_t>(i)]) + "@>"; })};
}

}  // namespace

int time_variables(const std::string& sizes) {
    std::istringstream items(sizes);
    std::printf("%-10s %-16s %12s\n", "variables", "operation", "ns/operation");
    for (std::string item; std::getline(items, item, ',');) {
        // The size divides below, so it must be at least 1; std::stol throws on text that is not a
        // number.
        const long size = std::stol(item);
        const std::vector<std::string> templates = templates_for(size);
        // Every size does about as many operations in all, so small sizes are timed as well as large ones.
        const long rounds = std::max(1L, 1000000L / size);
        // Size 1000 runs 1000 rounds, a million operations per row; sizes above 500000 run one
        // round. The sum is divided by size times rounds to give nanoseconds per operation.
        timings t;
        for (long r = 0; r < rounds; ++r) one_round(size, templates, t);
        for (const auto& [what, seconds] : t.seconds)
            std::printf("%-10ld %-16s %12.1f\n", size, what.c_str(),
                        seconds * 1e9 / static_cast<double>(size * rounds));
    }
    return 0;
}
