#include "page_run.h"

#include <algorithm>
#include <sys/stat.h>

#include "file_system.h"

namespace {

constexpr auto comes_before = kel_identity_order{};

}  // namespace

kel_page_run::kel_page_run(const std::vector<std::string>& templates) : templates_("", "", "") {
    for (const std::string& path : templates) templates_.add(path);
}

// The status of the template number index, kept in into; false when it has none.
bool kel_page_run::take_status(kel_file_system& files, identities& into, std::size_t index) const {
    struct stat status {};
    if (!files.take_status(templates_.source(index).c_str(), status)) return false;
    into.statuses[index] = identities::listed{kel_identity_of(status), static_cast<std::uint64_t>(status.st_size),
                                              status.st_mode};
    return true;
}

void kel_page_run::know_identities(kel_file_system& files) const {
    std::call_once(identities_->taken, [&] {
        identities_->statuses.resize(templates_.size());
        identities_->sorted.reserve(templates_.size());
        for (std::size_t i = 0; i < templates_.size(); ++i)
            if (take_status(files, *identities_, i))
                identities_->sorted.emplace_back(identities_->statuses[i].identity, i);
        std::ranges::sort(identities_->sorted, comes_before, &std::pair<kel_file_identity, std::size_t>::first);
        identities_->known.store(true, std::memory_order_release);
    });
}

// A template changed keeps its place among the sorted identities, which a
// save at any size leaves as they are: its new identity, when it has one,
// is among those learnt since, and each entry counts only while its
// template still has that identity. Once those learnt since are many, the
// sorted identities are made again.
void kel_page_run::template_changed(kel_file_system& files, std::size_t index) {
    if (index >= templates_.size()) return;
    know_identities(files);
    // Copies made before keep what they knew.
    if (identities_.use_count() > 1) {
        auto own = std::make_shared<identities>();
        std::call_once(own->taken, [&] {
            own->sorted = identities_->sorted;
            own->since_sorted = identities_->since_sorted;
            own->statuses = identities_->statuses;
            own->known.store(true, std::memory_order_release);
        });
        identities_ = std::move(own);
    }
    identities& known = *identities_;
    known.statuses[index] = {};
    if (!take_status(files, known, index)) return;
    known.since_sorted.emplace(known.statuses[index].identity, index);
    if (known.since_sorted.size() <= 64 + known.sorted.size() / 8) return;
    known.sorted.clear();
    known.since_sorted.clear();
    for (std::size_t i = 0; i < known.statuses.size(); ++i)
        if (known.statuses[i].known()) known.sorted.emplace_back(known.statuses[i].identity, i);
    std::ranges::sort(known.sorted, comes_before, &std::pair<kel_file_identity, std::size_t>::first);
}

std::optional<struct stat> kel_page_run::listed_status() const {
    if (!composing_ || !identities_->known.load(std::memory_order_acquire)) return std::nullopt;
    const identities::listed& listed = identities_->statuses[*composing_];
    if (!listed.known()) return std::nullopt;
    struct stat status {};
    status.st_dev = listed.identity.device;
    status.st_ino = listed.identity.inode;
    status.st_mode = listed.mode;
    status.st_size = static_cast<off_t>(listed.size);
    return status;
}

std::optional<std::string> kel_page_run::template_at(kel_file_system& files, kel_file_identity file) const {
    know_identities(files);
    const identities& known = *identities_;
    const auto still = [&](std::size_t index) {
        return known.statuses[index].known() && known.statuses[index].identity == file;
    };
    const auto& sorted = known.sorted;
    for (auto found =
             std::ranges::lower_bound(sorted, file, comes_before, &std::pair<kel_file_identity, std::size_t>::first);
         found != sorted.end() && found->first == file; ++found)
        if (still(found->second)) return templates_.source(found->second);
    for (auto [found, end] = known.since_sorted.equal_range(file); found != end; ++found)
        if (still(found->second)) return templates_.source(found->second);
    return std::nullopt;
}
