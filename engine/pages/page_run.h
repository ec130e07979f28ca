// One run of pages: the templates it composes and the files its pages
// included, which no page of the run may be written over (a destination can
// lead to one of them through a link), and what the run has learnt of its
// destinations.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "file_system.h"
#include "files_read.h"
#include "listed_pages.h"
#include "same_file.h"

// Identities in the order the run sorts them by.
struct kel_identity_order {
    bool operator()(const kel_file_identity& a, const kel_file_identity& b) const {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    }
};

class kel_page_run {
public:
    // A run of one page, whose template alone it must not write over.
    kel_page_run() = default;
    // A run of the listed pages, whose templates it shares with the listing.
    explicit kel_page_run(kel_listed_pages templates) : templates_(std::move(templates)) {}
    // A run of the templates at these paths.
    explicit kel_page_run(const std::vector<std::string>& templates);

    // The path of the run's template that is the file, or nothing. The
    // templates' identities are taken through files at the first question:
    // a run whose pages are all created afresh never asks one.
    std::optional<std::string> template_at(kel_file_system& files, kel_file_identity file) const;

    // Takes the identities of every template now, so that copies of the run
    // share them. Copies share the templates' paths and identities until one
    // of them learns of a template changed.
    void know_identities(kel_file_system& files) const;
    // Takes the identity of the run's template number index again, which has changed.
    void template_changed(kel_file_system& files, std::size_t index);

    // The run's template number index is the next page's source.
    void composing(std::size_t index) { composing_ = index; }
    // What the next page's source needs of its status (its identity, kind
    // and size), as the run took it with the identities of every template,
    // which then need not be taken again from the open file; nothing before
    // they are taken, or when it had none. The other fields are zero.
    std::optional<struct stat> listed_status() const;

    // Whether the last destination was there before: a site is mostly
    // composed either into an empty directory or over the pages of its last
    // run, so the next page is opened the way the last one was found.
    bool destinations_exist = false;

    // Why the last page that failed did, for the run's report of it.
    std::string failure;

    // The files that the run's pages have included, which copies of the run
    // share: a page written over one would destroy what they read.
    kel_files_read files_read;

private:
    // The templates' identities, sorted, each with its index in templates_:
    // taken once by whichever copy of the run asks first.
    struct identities {
        std::once_flag taken;
        std::atomic<bool> known{false};
        std::vector<std::pair<kel_file_identity, std::size_t>> sorted;
        // Those learnt since, of templates changed: an entry of either
        // counts while its template has that identity.
        std::multimap<kel_file_identity, std::size_t, kel_identity_order> since_sorted;
        // By index in templates_: what listed_status gives of each, in less
        // room than a whole status, since a watch keeps one for every page.
        struct listed {
            kel_file_identity identity;
            std::uint64_t size = 0;
            mode_t mode = 0;  // 0: the template had no status
            bool known() const { return mode != 0; }
        };
        std::vector<listed> statuses;
    };
    bool take_status(kel_file_system& files, identities& into, std::size_t index) const;
    kel_listed_pages templates_;
    std::shared_ptr<identities> identities_ = std::make_shared<identities>();
    std::optional<std::size_t> composing_;
};
