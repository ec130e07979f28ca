// The files each page was composed from, written as a dependency file in the
// form that make reads and ninja reads with "deps = gcc".
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "context.h"
#include "file_system.h"
#include "same_file.h"

// A file of the run that the dependency file turned out to be: writing the
// record would destroy it.
struct kel_dependency_clash {
    enum kind { template_file, include, page };
    kind what;
    std::string name;
};

// Listens to a context for the files that its compositions open.
class kel_dependency_record final : public kel_composed_files {
public:
    // A record for the dependency file named file in the program's messages,
    // which is the regular file replaced, when it is one: every file the run
    // opens is compared with it, its status taken through files when its
    // opener did not take it. A name that cannot be written is reported
    // through reporter.
    kel_dependency_record(kel_reporter& reporter, kel_file_system& files, const char* program, std::string file,
                          std::optional<kel_file_identity> replaced);

    // A page is being composed into page; the files opened from now on are its own.
    void begin_page(std::string_view page) override;
    // The page's file is open, with this status.
    void page_opened(const struct stat& status) override;
    // A file was opened to be composed: the page's template first, then its
    // includes; with its status when the opener took it.
    void opened(std::string_view file, const struct stat* status) override;

    // Whether some page's template opened.
    bool composed_any() const;
    // The first file of the run that is the dependency file, if one was.
    const std::optional<kel_dependency_clash>& clash() const { return clash_; }
    // The page of the run that is now the file of that identity, if one is.
    std::optional<std::string> page_at(kel_file_identity file) const;
    // How many names make and ninja could not both read as they are; each
    // was reported where it was opened.
    std::size_t unwritable_names() const { return unwritable_; }

    // The rules for the file. With shared_table, every page is also made
    // to depend on every template, since one page's variables carry over
    // to the pages after it.
    std::string rules(bool shared_table) const;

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
    std::uint32_t name_index(std::string_view file, bool& added);
    void check_name(std::string_view name, bool as_target);
    void compare(std::string_view file, const struct stat* status, bool added, kel_dependency_clash::kind what);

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

    std::optional<kel_file_identity> identity_at(std::string_view file) const;

    kel_reporter& reporter_;
    kel_file_system& file_system_;
    const char* program_ = "";
    std::string file_;
    std::optional<kel_file_identity> replaced_;
    std::optional<kel_dependency_clash> clash_;
    std::size_t unwritable_ = 0;
};
