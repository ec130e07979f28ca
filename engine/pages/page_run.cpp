/*
 * Tells whether a file is one of the run's templates by its device and inode, so a template
 * reached through a link is found too. The first question takes every template's identity into a
 * sorted list that copies of the run share, and later ones search it. A changed template has its
 * entry replaced, in a list of the run's own if copies share the old one.
 */
#include "page_run.h"

#include <algorithm>
#include <sys/stat.h>
#include <tuple>

#include "file_system.h"

namespace {

// The sort and both searches must use this same order: device first, then inode.
bool comes_before(const kel_file_identity& a, const kel_file_identity& b) {
    return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
}

}  // namespace

void kel_page_run::know_identities(kel_file_system& files) const {
    std::call_once(identities_->taken, [&] {
        const std::vector<std::string>& paths = *paths_;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            struct stat status {};
            // A template whose status cannot be taken gets no entry, so no file matches it.
            if (files.take_status(paths[i].c_str(), status))
                identities_->sorted.emplace_back(kel_identity_of(status), i);
        }
        std::ranges::sort(identities_->sorted, comes_before, &std::pair<kel_file_identity, std::size_t>::first);
    });
}

void kel_page_run::template_changed(kel_file_system& files, std::size_t index) {
    if (index >= paths_->size()) return;
    know_identities(files);
    // Copies made before keep what they knew.
    if (identities_.use_count() > 1) {
        auto own = std::make_shared<identities>();
        // Filling the list inside call_once spends the new flag; otherwise the next
        // know_identities would append every template again.
        std::call_once(own->taken, [&] { own->sorted = identities_->sorted; });
        identities_ = std::move(own);
    }
    auto& sorted = identities_->sorted;
    const std::string& path = (*paths_)[index];
    // Erased by index, since the old identity may no longer be what the path leads to.
    std::erase_if(sorted, [&](const auto& entry) { return entry.second == index; });
    struct stat status {};
    if (!files.take_status(path.c_str(), status)) return;
    const std::pair entry{kel_identity_of(status), index};
    const auto place = std::ranges::upper_bound(sorted, entry.first, comes_before,
                                                &std::pair<kel_file_identity, std::size_t>::first);
    sorted.insert(place, entry);
}

const std::string* kel_page_run::template_at(kel_file_system& files, kel_file_identity file) const {
    know_identities(files);
    const auto& sorted = identities_->sorted;
    const auto found = std::ranges::lower_bound(sorted, file, comes_before,
                                                &std::pair<kel_file_identity, std::size_t>::first);
    // lower_bound may stop at a neighbour: among (1,5) and (1,9), asking for (1,7) finds (1,9),
    // hence the comparison.
    if (found == sorted.end() || found->first != file) return nullptr;
    return &(*paths_)[found->second];
}
