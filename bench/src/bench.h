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

// Writes the pages of the directory from into to in one of the ways a site
// can be rebuilt, and prints the seconds that took: from memory (feed
// "memory": every file of from read first, as write-pages does) or with each
// source read just before its page is written (feed "sources", as copy-pages
// does). Way "fresh" creates the pages in an empty directory; every other way
// expects the pages of the last build in to and writes over them: "in-place"
// (opened as they are, written over, cut at their new end), "o-trunc"
// (emptied by the open), "ftruncate" (opened as they are, their status taken,
// then emptied), "ftruncate-1" (the same, cut to its first byte instead),
// "rename-random" and "rename-fixed" (each page written into a new file of
// the same directory and renamed over the old one; the new file's name has a
// random part, or is the same in every run). Returns 1 when a page could not
// be written, or when the directory did not hold what the way expects before
// or after.
int time_rebuilding_pages(const std::string& way, const std::string& feed, const std::string& from,
                          const std::string& to);

// time_copying_pages on jobs threads, each taking the next file: the bound
// of a composer of pages that stand alone, on that many cores.
int time_copying_pages_at_once(const std::string& from, const std::string& to, unsigned jobs);

// The pages of the last build in to written again from the sources in from,
// as rebuild-pages ftruncate-1 sources writes them, on jobs threads.
int time_rebuilding_pages_at_once(const std::string& from, const std::string& to, unsigned jobs);

// Writes a blog of pages under root/src, with the parts head (which includes
// nav), footer, and news-sidebar, which one page in a hundred includes, in
// root/parts: about 2.4 KB a page.
int generate_blog(const std::string& root, int pages);

// Saves file, by way "append" (appends a line to it, then closes it) or
// "rename" (writes it and a line more into a new file of its folder, then
// renames that over it, as sed -i does), then waits until count files of
// the directory pages were closed after writing, or the one named page when
// given, or every page named one a line in the file named after an "@" (as
// "@names.txt"), and prints the seconds from the save's close or rename to
// the last close. Returns 1 after a minute without them.
int time_watch(const std::string& way, const std::string& file, const std::string& pages, int count,
               const std::string& page);

// Writes the scale benchmark's site of pages under root/src: each about
// 4 KB, setting three variables and the two-entry search path, including
// parts/head.kel (which bumps a counter every page shares and reads a value
// the page before set) and theme/footer.kel; every hundredth page in the
// listing also includes theme/sidebar.kel. Writes the listing, one template
// a line, to root/listing.txt and the sidebar's pages to
// root/sidebar-pages.txt.
int generate_scale_site(const std::string& root, long pages);
