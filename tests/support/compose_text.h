// Composing template text in memory, for tests that link the engine.
#pragma once

#include <string>
#include <string_view>

#include "context.h"
#include "tape.h"

// The page that the engine composes from text in the context.
inline std::string compose_text(kel_context& ctx, std::string_view text) {
    kel_in_stream in(text.data(), text.size());
    kel_out_stream out(kel_sink::capture);
    kel_compose_stream(ctx, in, out);
    out.flush();
    return std::string(out.captured());
}

// The same in a context of its own, as a run of its own would compose it.
inline std::string compose_text(std::string_view text) {
    kel_context ctx;
    return compose_text(ctx, text);
}
