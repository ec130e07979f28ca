#include "page_run.h"

#include <algorithm>
#include <sys/stat.h>
#include <tuple>

#include "file_system.h"

namespace {

bool comes_before(const kel_file_identity& a, const kel_file_identity& b) {
    return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
}

}  // namespace

void kel_page_run::know_identities(kel_file_system& files) const {
    if (identities_) return;
    identities_ = std::make_shared<identities>();
    const std::vector<std::string>& paths = *paths_;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        struct stat status {};
        if (files.take_status(paths[i].c_str(), status)) identities_->emplace_back(kel_identity_of(status), i);
    }
    std::ranges::sort(*identities_, comes_before, &std::pair<kel_file_identity, std::size_t>::first);
}

void kel_page_run::template_changed(kel_file_system& files, std::size_t index) {
    if (!identities_ || index >= paths_->size()) return;
    if (identities_.use_count() > 1) identities_ = std::make_shared<identities>(*identities_);
    const std::string& path = (*paths_)[index];
    std::erase_if(*identities_, [&](const auto& entry) { return entry.second == index; });
    struct stat status {};
    if (!files.take_status(path.c_str(), status)) return;
    const std::pair entry{kel_identity_of(status), index};
    const auto place = std::ranges::upper_bound(*identities_, entry.first, comes_before,
                                                &std::pair<kel_file_identity, std::size_t>::first);
    identities_->insert(place, entry);
}

const std::string* kel_page_run::template_at(kel_file_system& files, kel_file_identity file) const {
    know_identities(files);
    const auto found = std::ranges::lower_bound(*identities_, file, comes_before,
                                                &std::pair<kel_file_identity, std::size_t>::first);
    if (found == identities_->end() || found->first != file) return nullptr;
    return &(*paths_)[found->second];
}
