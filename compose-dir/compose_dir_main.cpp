// compose-dir: composes every template of a directory into a destination directory.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "command_line.h"
#include "compose_dir.h"
#include "composer_run.h"
#include "context.h"
#include "front_end_texts.h"
#include "preview_module.h"
#include "site_watch_loop.h"
#include "standard_descriptors.h"
#include "stop_signals.h"

namespace {

constexpr kel_program compose_dir = {
    "compose-dir",
    "usage: %s source-dir/ destination-dir/ [destination .extension=.html]\n",
    "Composes every .kel and .kelmora template of source-dir/ into a page in destination-dir/.",
    true,
    true,
};

// Every core, when the system can tell how many there are.
unsigned cores() { return std::max(1U, std::thread::hardware_concurrency()); }

// The watch, with its pages served at where while it runs.
int serve_site(kel_context& ctx, const kel_watch_options& watch, const kel_listen_address& where) {
    // The overlay shows each page the reports that its own lines on
    // standard error give, so each page writes all of its own.
    ctx.reporter.each_page_whole = true;
    std::string error;
    const kel_loaded_preview server = kel_load_preview(watch.destination_dir, error);
    if (!server || !server->start(where)) {
        std::fprintf(stderr, kel_front_end_text_of<kel_front_end_text::cannot_serve>, watch.destination_dir.c_str(),
                     server ? server->error().c_str() : error.c_str());
        return 1;
    }
    std::fprintf(stderr, kel_front_end_text_of<kel_front_end_text::serving>, watch.destination_dir.c_str(),
                 server->url().c_str());
    std::fflush(stderr);
    return kel_run_site_watch(ctx, watch, &*server);
}

int compose_dir_main(int argc, char** argv) {
    int status = 0;
    const std::optional<kel_command_line> line = kel_read_command_line(argc, argv, compose_dir, status);
    if (!line) return status;
    const auto& arguments = line->arguments;
    if (arguments.size() != 2 && arguments.size() != 3) {
        kel_print_usage(compose_dir, argv[0]);
        return 1;
    }
    std::optional<kel_listen_address> where;
    if (line->serve) {
        where = line->serve->empty() ? kel_listen_address{} : kel_read_listen_address(*line->serve);
        if (!where) {
            std::fputs(kel_front_end_text_of<kel_front_end_text::serve_needs_address>, stderr);
            kel_print_usage(compose_dir, argv[0]);
            return 1;
        }
    }
    const kel_page_tables tables = line->isolated ? kel_page_tables::isolated : kel_page_tables::shared;
    // Pages that share their table are composed one after another.
    const unsigned jobs = tables == kel_page_tables::isolated ? line->jobs.value_or(cores()) : 1;
    const kel_run_options options{
        compose_dir.name,      line->where, line->strict, line->deps, tables == kel_page_tables::shared, 1,
        line->json_diagnostics};
    const char* extension = arguments.size() == 3 ? arguments[2] : ".html";
    if (line->watch) {
        const kel_watch_options watch{arguments[0], arguments[1], extension, tables, jobs};
        return kel_run_composition(options, [&](kel_context& ctx) -> kel_run_outcome {
            return {where ? serve_site(ctx, watch, *where) : kel_run_site_watch(ctx, watch), 0, true};
        });
    }
    return kel_run_composition(options, [&](kel_context& ctx) -> kel_run_outcome {
        std::size_t failed = 0;
        const int listed = kel_compose_dir(ctx, arguments[0], arguments[1], extension, tables, jobs, failed);
        return {listed == 0 ? 0 : 1, failed};
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 1;
    kel_catch_stop_signals();
    try {
        return compose_dir_main(argc, argv);
    } catch (...) {
        return kel_run_stopped(compose_dir.name);
    }
}
