/*
 * Keeps two sorted records of file identities, a copy's own, used without a lock, and the shared
 * one behind a mutex, and asks the first before the second.
 */
#include "files_read.h"

#include <algorithm>
#include <tuple>

namespace {

bool comes_before(const kel_file_identity& a, const kel_file_identity& b) {
    return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
}

// Inserts file in its place; false when it was there already.
bool insert_sorted(std::vector<kel_file_identity>& sorted, kel_file_identity file) {
    const auto place = std::ranges::lower_bound(sorted, file, comes_before);
    if (place != sorted.end() && *place == file) return false;
    sorted.insert(place, file);
    return true;
}

bool sorted_holds(const std::vector<kel_file_identity>& sorted, kel_file_identity file) {
    return std::ranges::binary_search(sorted, file, comes_before);
}

}  // namespace

void kel_files_read::note(kel_file_identity file) {
    // With 64 noted, a repeat of one of them keeps all; a 65th file empties the record and is then
    // its only entry.
    if (noted_.size() == noted_lately_limit && !sorted_holds(noted_, file)) noted_.clear();
    if (!insert_sorted(noted_, file)) return;
    const std::lock_guard lock(shared_->mutex);
    insert_sorted(shared_->sorted, file);
}

bool kel_files_read::holds(kel_file_identity file) const {
    if (sorted_holds(noted_, file)) return true;
    const std::lock_guard lock(shared_->mutex);
    return sorted_holds(shared_->sorted, file);
}
