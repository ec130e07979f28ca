// What the pages of a watch used, kept as sets of files shared by the pages
// that used the same files: most pages of a site include the same parts, so
// that a million pages hold a few sets, and each page the number of its set.
//
// Each set also lists the pages that took it, for a change of one of its
// files to find them. A page that took another set since is still listed
// in the set it left, until the list is tidied; a change then asks the
// page whether the set is still its own.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

class kel_use_sets {
public:
    // No set: a page not composed yet.
    static constexpr std::uint32_t none = UINT32_MAX;

    // The number of the set of files (sorted, each once), which one more
    // page now holds.
    std::uint32_t hold(const std::vector<std::uint32_t>& files);
    // A page let the set go; a set that no page holds is forgotten.
    void release(std::uint32_t set);

    std::span<const std::uint32_t> files(std::uint32_t set) const { return sets_[set].files; }
    bool holds(std::uint32_t set, std::uint32_t file) const;

    // The page took the set; still_its(page, set) tells whether a page
    // listed before still has it, for the list to be tidied now and then.
    template <typename Still_its>
    void add_user(std::uint32_t set, std::uint32_t page, const Still_its& still_its) {
        std::vector<std::uint32_t>& users = sets_[set].users;
        if (users.size() >= 2 * static_cast<std::size_t>(sets_[set].holders) + 16)
            std::erase_if(users, [&](std::uint32_t user) { return !still_its(user, set); });
        users.push_back(page);
    }
    // Every page forgets it is listed, as the pages are listed anew.
    void forget_users();

    // Calls found with each page listed in a set that holds file.
    template <typename Found>
    void for_users_of(std::uint32_t file, const Found& found) const {
        const auto sets = sets_of_file_.find(file);
        if (sets == sets_of_file_.end()) return;
        for (const std::uint32_t set : sets->second)
            for (const std::uint32_t user : sets_[set].users) found(user, set);
    }

private:
    struct kept_set {
        std::vector<std::uint32_t> files;
        std::vector<std::uint32_t> users;
        std::uint32_t holders = 0;
    };
    std::vector<kept_set> sets_;
    std::vector<std::uint32_t> free_;
    std::map<std::vector<std::uint32_t>, std::uint32_t> by_files_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> sets_of_file_;
};
