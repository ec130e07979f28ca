// The preview as compose-dir sees it. Its server lives in a module of its
// own, loaded only for --serve, so that the HTTP library and the TLS
// libraries it pulls in cost nothing to a run that does not serve.
#pragma once

#include <string>

#include "listen_address.h"
#include "watch_observer.h"

class kel_preview : public kel_watch_observer {
public:
    virtual ~kel_preview() = default;

    // Listens on where, or on the next free port above it when it is
    // taken; false, with error(), when it cannot.
    virtual bool start(const kel_listen_address& where) = 0;
    virtual const std::string& error() const = 0;
    // "http://ADDRESS:PORT/", once started.
    virtual const std::string& url() const = 0;
};

// The module's one entry: a preview of the pages under root, made with new.
using kel_make_preview_function = kel_preview* (*)(const char* root);
inline constexpr const char* kel_make_preview_symbol = "kel_make_preview";
