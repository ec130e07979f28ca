// compose-page: composes one template file into one output file.
#include <optional>

#include "command_line.h"
#include "compose_page.h"
#include "composer_run.h"
#include "standard_descriptors.h"
#include "stop_signals.h"

namespace {

constexpr kel_program compose_page = {
    "compose-page",
    "usage: %s source-file destination-file\n",
    "Composes the template source-file into the page destination-file.",
    true,
};

int compose_page_main(int argc, char** argv) {
    int status = 0;
    const std::optional<kel_command_line> line = kel_read_command_line(argc, argv, compose_page, status);
    if (!line) return status;
    const auto& arguments = line->arguments;
    if (arguments.size() != 2) {
        kel_print_usage(compose_page, argv[0]);
        return 1;
    }
    const kel_run_options options{compose_page.name,     line->where, line->strict, line->deps, false, 255,
                                  line->json_diagnostics};
    return kel_run_composition(options, [&](kel_context& ctx) -> kel_run_outcome {
        return {kel_compose_page(ctx, arguments[0], arguments[1]) == 0 ? 0 : 255};
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 255;
    kel_catch_stop_signals();
    try {
        return compose_page_main(argc, argv);
    } catch (...) {
        return kel_run_stopped(compose_page.name);
    }
}
