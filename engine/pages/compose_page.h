// One template composed into one page.
#pragma once

struct kel_context;
class kel_page_run;

// Composes the file at source_path into the file at destination_path,
// creating the destination's directories; the destination is opened and
// emptied before the source is opened. Returns 0, or -1 when a file cannot
// be opened, the destination is the source itself or one of the run's
// templates, or a read or write fails.
int kel_compose_page(kel_context& ctx, const char* source_path, const char* destination_path);
// The same as one page of a run of several.
int kel_compose_page(kel_context& ctx, const char* source_path, const char* destination_path, kel_page_run& run);
