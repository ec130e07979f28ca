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

const std::string* kel_page_run::template_at(kel_file_system& files, kel_file_identity file) const {
    if (!identities_) {
        identities_.emplace();
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            struct stat status {};
            if (files.take_status(paths_[i].c_str(), status)) identities_->emplace_back(kel_identity_of(status), i);
        }
        std::ranges::sort(*identities_, comes_before, &std::pair<kel_file_identity, std::size_t>::first);
    }
    const auto found = std::ranges::lower_bound(*identities_, file, comes_before,
                                                &std::pair<kel_file_identity, std::size_t>::first);
    if (found == identities_->end() || found->first != file) return nullptr;
    return &paths_[found->second];
}
