// compose-dir --watch: the site composed, then composed again on every change
// until Ctrl-C or SIGTERM.
#pragma once

#include "site_watch.h"
#include "watch_observer.h"

struct kel_context;

// Runs the watch in ctx; the program's status: 0 when a signal ended it,
// 1 when the source cannot be listed or the changes cannot be watched.
// observer, when given, is told of every composition's start and end.
int kel_run_site_watch(kel_context& ctx, const kel_compose_options& options, kel_watch_observer* observer = nullptr);
