// Composing template text in memory, for tests that link the engine.
#pragma once

#include <string>
#include <string_view>

#include "tape.h"

// The page that the engine composes from text.
inline std::string compose_text(std::string_view text) {
    kel_in_stream in(text.data(), text.size());
    kel_out_stream out(kel_sink::capture);
    kel_compose_stream(in, out);
    out.flush();
    return std::string(out.captured());
}
