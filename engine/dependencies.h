// The files each page was composed from, written as a dependency file in the
// form that make reads and ninja reads with "deps = gcc".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

    // Writes the rules that write() puts in the file.
    void write_rules(std::FILE* out, bool shared_table) const;

private:
    // A site has thousands of pages of a few files each: their paths are
    // kept in one text and their files in one list, each page holding where
    // its own begin.
    struct page_files {
        std::size_t path_at;
        std::size_t path_size;
        std::size_t first_file;  // in files_, up to the next page's first
    };
    std::string_view path_of(std::size_t page) const;
    std::span<const std::uint32_t> files_of(std::size_t page) const;

    std::string paths_;
    std::vector<page_files> pages_;
    std::vector<std::uint32_t> files_;  // indexes into names_, each page's in the order first opened
    // Every file opened in the run once, each with the number of the last
    // page that lists it, plus one, so that a page lists a file once. The
    // names stay where they are as more come, so the index looks them up by
    // view.
    std::deque<std::string> names_;
    std::vector<std::size_t> listed_on_;
    std::unordered_map<std::string_view, std::uint32_t> index_;
};

// The record that compositions report their files to, or none.
void kel_record_dependencies(kel_dependency_record* record);

// Whether a record is being kept.
bool kel_recording_dependencies();

// Tells the record, when there is one, of a file opened to be composed.
void kel_dependency_opened(std::string_view file);
// Tells it that a page begins.
void kel_dependency_page(std::string_view page);
