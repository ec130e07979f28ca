// One template composed into one page.
#pragma once

struct kel_context;
class kel_page_run;

// Composes the file at source_path into the file at destination_path,
// creating the destination's directories; the destination is written, over
// what it held, once its composition has ended (or its page has passed its
// first megabyte), and emptied when the source cannot be opened. Returns 0,
// or -1 when a file cannot be opened, the destination is the source itself,
// one of the run's templates or a file that the run included, or a read or
// write fails.
int kel_compose_page(kel_context& ctx, const char* source_path, const char* destination_path);
// The same as one page of a run of several.
int kel_compose_page(kel_context& ctx, const char* source_path, const char* destination_path, kel_page_run& run);
