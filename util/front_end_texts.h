// Every text that the programs' front ends write of their own, beside the
// engine's (engine/reporter/messages.h): the usage errors of the command
// line, and compose-dir's lines of the watch and the preview with the
// reasons that follow them. Scripts and the manual pages quote them, so they
// are kept byte for byte; tests/docs/messages_docs_test.cpp holds the manual
// pages and the guide to each one. They live below the engine, since the
// JavaScript tools read their command lines here too.
//
// A text written with printf keeps its conversions; a reason built from
// strings has only "%s", each filled in turn by kel_filled (filled_text.h).
#pragma once

#include <array>
#include <cstddef>

#include "named_texts.h"

enum class kel_front_end_text : unsigned char {
    // Usage errors: the program's name, then the option.
    option_needs_form,
    option_needs_job_count,
    option_needs_file,
    unknown_option,
    option_not_with_watch,
    // compose-dir's preview and watch, on standard error.
    serve_needs_address,
    cannot_serve,
    serving,
    cannot_watch,
    source_gone,
    template_gone,
    pages_composed_again,
    watching,
    // Why the site cannot be watched.
    no_inotify_instance_left,
    no_inotify_watch_left,
    inotify_unusable,
    inotify_setting_in_force,
    inotify_namespace_setting,
    // Why the site cannot be served.
    no_open_beneath,
    destination_unwatched,
    cannot_listen,
    server_not_started,
    preview_not_installed,
    preview_unloaded,
    preview_module_incomplete,
    preview_not_made,
};

using kel_front_end_text_entry = kel_named_text<kel_front_end_text>;

inline constexpr std::array kel_front_end_texts = {
    kel_front_end_text_entry{kel_front_end_text::option_needs_form, "%s: option \"%s\" needs text or json\n"},
    kel_front_end_text_entry{kel_front_end_text::option_needs_job_count,
                             "%s: option \"%s\" needs a number of jobs from 1 to 4096\n"},
    kel_front_end_text_entry{kel_front_end_text::option_needs_file, "%s: option \"%s\" needs a file\n"},
    kel_front_end_text_entry{kel_front_end_text::unknown_option, "%s: unknown option \"%s\"\n"},
    kel_front_end_text_entry{kel_front_end_text::option_not_with_watch,
                             "%s: option \"%s\" is not taken with --watch\n"},
    kel_front_end_text_entry{kel_front_end_text::serve_needs_address,
                             "compose-dir: option \"--serve\" needs [ADDRESS:]PORT, as 127.0.0.1:8080\n"},
    kel_front_end_text_entry{kel_front_end_text::cannot_serve, "compose-dir: cannot serve %s: %s\n"},
    kel_front_end_text_entry{kel_front_end_text::serving, "[compose-all-in-dir] serving %s at %s\n"},
    kel_front_end_text_entry{kel_front_end_text::cannot_watch, "compose-dir: cannot watch the site: %s\n"},
    kel_front_end_text_entry{kel_front_end_text::source_gone,
                             "[compose-all-in-dir] %s is gone; its pages are left as they were\n"},
    kel_front_end_text_entry{kel_front_end_text::template_gone,
                             "[compose-all-in-dir] %s is gone; its page is left as it was\n"},
    kel_front_end_text_entry{kel_front_end_text::pages_composed_again,
                             "[compose-all-in-dir] %zu page%s composed in %.1f ms, %zu failed\n"},
    kel_front_end_text_entry{kel_front_end_text::watching,
                             "[compose-all-in-dir] watching %s for changes; Ctrl-C ends\n"},
    kel_front_end_text_entry{kel_front_end_text::no_inotify_instance_left, "no inotify instance is left %s"},
    kel_front_end_text_entry{kel_front_end_text::no_inotify_watch_left, "no inotify watch is left for \"%s\" %s"},
    kel_front_end_text_entry{kel_front_end_text::inotify_unusable, "inotify cannot be used: %s"},
    kel_front_end_text_entry{kel_front_end_text::inotify_setting_in_force,
                             "(%s is %s); raise it, as with: sysctl %s=%s"},
    kel_front_end_text_entry{kel_front_end_text::inotify_namespace_setting, "the user namespace's %s"},
    kel_front_end_text_entry{kel_front_end_text::no_open_beneath,
                             "this system cannot open a file beneath a folder alone (openat2, Linux 5.6): %s"},
    kel_front_end_text_entry{kel_front_end_text::destination_unwatched, "cannot watch %s: %s"},
    kel_front_end_text_entry{kel_front_end_text::cannot_listen, "cannot listen on %s:%s: %s"},
    kel_front_end_text_entry{kel_front_end_text::server_not_started, "the server could not start"},
    kel_front_end_text_entry{kel_front_end_text::preview_not_installed,
                             "the preview's server is not installed beside compose-dir"},
    kel_front_end_text_entry{kel_front_end_text::preview_unloaded, "cannot load %s: %s"},
    kel_front_end_text_entry{kel_front_end_text::preview_module_incomplete, "the preview's module has no %s"},
    kel_front_end_text_entry{kel_front_end_text::preview_not_made, "the preview could not be made"},
};

static_assert(kel_table_in_order(kel_front_end_texts, kel_front_end_text::preview_not_made),
              "an entry of the front ends' texts is out of its name's place");

constexpr const char* kel_front_end_text_at(kel_front_end_text name) {
    return kel_front_end_texts[static_cast<std::size_t>(name)].text;
}

template <kel_front_end_text T>
inline constexpr const char* kel_front_end_text_of = kel_front_end_text_at(T);
