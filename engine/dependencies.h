// The files each page was composed from, written as a dependency file in the
// form that make reads and ninja reads with "deps = gcc".
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class kel_dependency_record {
public:
    // A page is being composed into page; the files opened from now on are its own.
    void begin_page(std::string_view page);
    // A file was opened to be composed: the page's template first, then its includes.
    void opened(std::string_view file);

    // Writes the record to path, whole or not at all: into a temporary file
    // beside it, renamed over it, with the missing directories made. With
    // shared_table, every page is also made to depend on every template,
    // since one page's variables carry over to the pages after it. Returns
    // false, with errno telling why, when it cannot be written.
    bool write(const std::string& path, bool shared_table) const;

    // The text write() writes.
    std::string text(bool shared_table) const;

private:
    struct page_files {
        std::string path;
        std::vector<std::string> files;
        std::unordered_set<std::string> seen;
    };
    std::vector<page_files> pages_;
};

// The record that compositions report their files to, or none.
void kel_record_dependencies(kel_dependency_record* record);

// Tells the record, when there is one, of a file opened to be composed.
void kel_dependency_opened(std::string_view file);
// Tells it that a page begins.
void kel_dependency_page(std::string_view page);
