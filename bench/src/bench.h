// The benchmark's helper: generators for its inputs and the variable table's timings.
#pragma once

#include <string>

// Writes about size bytes of HTML-like text to path: with blocks, a command
// block about every 200 bytes (mostly ?g, some ?s); without, no block at all.
int generate_text(const std::string& path, long long size, bool with_blocks);

// Writes the same site of pages for Kelmora, m4, mustache, handlebars and Hugo
// under root: each page sets ten variables and includes a header and a footer.
int generate_site(const std::string& root, int pages);

// Times the variable operations at each table size and prints one line per
// size and operation. Returns 0.
int time_variables(const std::string& sizes);

// Reads every file of the directory from, then creates each again under to,
// written in one call, and prints the seconds the creating took.
int time_writing_pages(const std::string& from, const std::string& to);

// For every file of the directory from, reads it (open, reads, close) and
// creates a file of the same bytes under to, named with .html (open, one
// write, close), and prints the seconds that took: a composer reading its
// templates and writing its pages, composing nothing.
int time_copying_pages(const std::string& from, const std::string& to);
