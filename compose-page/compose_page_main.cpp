// compose-page: composes one template file into one output file.
#include <optional>

#include "compose_options.h"
#include "compose_page.h"
#include "composer_run.h"
#include "standard_descriptors.h"
#include "stop_signals.h"

namespace {

constexpr kel_program compose_page = {
    "compose-page",
    "usage: %s source-file destination-file\n",
    "Composes the template source-file into the page destination-file.",
};

int compose_page_main(int argc, char** argv) {
    int status = 0;
    const std::optional<kel_compose_options> options = kel_read_compose_options(argc, argv, compose_page,
                                                                                kel_composer::page, status);
    if (!options) return status;
    // Any result but 0 becomes exit status 255.
    return kel_run_composition(*options, [&](kel_context& ctx) -> kel_run_outcome {
        return {kel_compose_page(ctx, options->source.c_str(), options->destination.c_str()) == 0 ? 0 : 255};
    });
}

}  // namespace

int main(int argc, char** argv) {
    // A newly opened file takes the lowest free descriptor, so if 2 were closed at the start, the
    // destination could land there and receive the error messages.
    if (!open_standard_descriptors()) return 255;
    kel_catch_stop_signals();
    // An exception that left main would end the program through std::terminate, possibly without
    // unwinding; caught here, it runs the destructors first and still yields an exit status.
    try {
        return compose_page_main(argc, argv);
    } catch (...) {
        return kel_run_stopped(compose_page.name);
    }
}
