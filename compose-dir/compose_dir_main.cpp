// compose-dir: composes every template of a directory into a destination directory.
#include <cstdio>
#include <optional>

#include "command_line.h"
#include "compose_dir.h"
#include "compose_options.h"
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
};

// Where --serve listens: its address, or the default one; nothing when the
// address cannot be read.
std::optional<kel_listen_address> serve_address(const kel_compose_options& options) {
    return options.serve->empty() ? kel_listen_address{} : kel_read_listen_address(*options.serve);
}

// The watch, with its pages served, at the address that has been checked, while it runs.
int serve_site(kel_context& ctx, const kel_compose_options& options) {
    // The overlay shows each page the reports that its own lines on
    // standard error give, so each page writes all of its own.
    ctx.reporter.each_page_whole = true;
    std::string error;
    const kel_loaded_preview server = kel_load_preview(options.destination, error);
    if (!server || !server->start(*serve_address(options))) {
        std::fprintf(stderr, kel_front_end_text_of<kel_front_end_text::cannot_serve>, options.destination.c_str(),
                     server ? server->error().c_str() : error.c_str());
        return 1;
    }
    std::fprintf(stderr, kel_front_end_text_of<kel_front_end_text::serving>, options.destination.c_str(),
                 server->url().c_str());
    std::fflush(stderr);
    return kel_run_site_watch(ctx, options, &*server);
}

int compose_dir_main(int argc, char** argv) {
    int status = 0;
    const std::optional<kel_compose_options> options = kel_read_compose_options(argc, argv, compose_dir,
                                                                                kel_composer::dir, status);
    if (!options) return status;
    if (options->serve && !serve_address(*options)) {
        std::fputs(kel_front_end_text_of<kel_front_end_text::serve_needs_address>, stderr);
        kel_print_usage(compose_dir, argv[0]);
        return 1;
    }
    if (options->watch) {
        return kel_run_composition(*options, [&](kel_context& ctx) -> kel_run_outcome {
            return {options->serve ? serve_site(ctx, *options) : kel_run_site_watch(ctx, *options), 0, true};
        });
    }
    return kel_run_composition(*options, [&](kel_context& ctx) -> kel_run_outcome {
        std::size_t failed = 0;
        const int listed = kel_compose_dir(ctx, *options, failed);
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
