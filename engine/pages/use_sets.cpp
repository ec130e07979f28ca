/*
 * Keeps each distinct file list once under a number with a count of holders; hold adds one, and
 * the last release frees the number for another list.
 */
#include "use_sets.h"

#include <algorithm>

std::uint32_t kel_use_sets::hold(const std::vector<std::uint32_t>& files) {
    const auto [found, added] = by_files_.try_emplace(files, 0);
    if (!added) {
        ++sets_[found->second].holders;
        return found->second;
    }
    std::uint32_t number = static_cast<std::uint32_t>(sets_.size());
    if (!free_.empty()) {
        number = free_.back();
        free_.pop_back();
    } else {
        sets_.emplace_back();
    }
    found->second = number;
    sets_[number] = {files, {}, 1};
    for (const std::uint32_t file : files) sets_of_file_[file].push_back(number);
    return number;
}

void kel_use_sets::release(std::uint32_t number) {
    kept_set& released = sets_[number];
    if (--released.holders != 0) return;
    for (const std::uint32_t file : released.files) {
        std::vector<std::uint32_t>& sets = sets_of_file_[file];
        std::erase(sets, number);
        if (sets.empty()) sets_of_file_.erase(file);
    }
    // Must precede the reset below, since the set's own files are the key to its entry.
    by_files_.erase(released.files);
    released = {};
    free_.push_back(number);
}

bool kel_use_sets::holds(std::uint32_t number, std::uint32_t file) const {
    // Needs the ascending order that hold's callers give.
    return std::ranges::binary_search(sets_[number].files, file);
}

void kel_use_sets::forget_users() {
    // Holder counts and numbers stay, so for_users_of finds no page until add_user lists it again.
    for (kept_set& each : sets_) each.users.clear();
}
