// Every template of a directory composed into a page of another.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose_options.h"
#include "listed_pages.h"

struct kel_context;
class kel_page_run;

// Composes every template (".kel" or ".kelmora") of options.source into
// options.destination, named with options.extension, in the order the
// listing gives them, reporting each page on standard error. Both
// directories are prefixes, taken as they are. Returns 0, or -1 when the
// source cannot be listed. failed_pages counts the pages that failed.
//
// With isolated tables, up to options.jobs pages are composed at once, each in a
// context of its own on a thread of its own, and their report lines and
// diagnostics are written in the listing's order, as one thread writes
// them; a run that records dependencies records them in that order too.
int kel_compose_dir(kel_context& ctx, const kel_compose_options& options, std::size_t& failed_pages);

// Whether an entry of a listing is a template: its extension, from its last
// ".", is ".kel" or ".kelmora".
bool kel_is_template_name(std::string_view name);

// Lists the templates of source_dir; nothing when it cannot be listed,
// which a located run reports.
std::optional<kel_listed_pages> kel_list_pages(kel_context& ctx, const char* source_dir, const char* destination_dir,
                                               const char* extension);

// Told around each page that kel_compose_pages composes, by the number of
// the page among those given, in the context that composes it, on the
// thread that does.
class kel_page_observer {
public:
    virtual void composing(kel_context& ctx, std::size_t page) = 0;
    virtual void composed(kel_context& ctx, std::size_t page, bool succeeded) = 0;

protected:
    ~kel_page_observer() = default;
};

// Composes pages as kel_compose_dir does, and returns how many failed. No
// page is written over one of the run's templates; each of several threads
// starts from a copy of run.
std::size_t kel_compose_pages(kel_context& ctx, const kel_listed_pages& pages, kel_page_run& run,
                              const kel_compose_options& options, kel_page_observer* observer);
