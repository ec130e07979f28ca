// Every template of a directory composed into a page of another.
#pragma once

#include <cstddef>

struct kel_context;

// Whether the pages of a run share the context's variable table, as the
// language has it, or each starts from an empty one, as a page composed alone.
enum class kel_page_tables { shared, isolated };

// Composes every template (".kel" or ".kelmora") of source_dir into
// destination_dir, named with extension, in the order the listing gives
// them, reporting each page on standard error. Both directories are
// prefixes, taken as they are. Returns 0, or -1 when source_dir cannot be
// listed. failed_pages counts the pages that failed.
//
// With isolated tables, up to jobs pages are composed at once, each in a
// context of its own on a thread of its own, and their report lines and
// diagnostics are written in the listing's order, as one thread writes
// them. A run that records dependencies composes one page at a time.
int kel_compose_dir(kel_context& ctx, const char* source_dir, const char* destination_dir, const char* extension,
                    kel_page_tables tables, unsigned jobs, std::size_t& failed_pages);
