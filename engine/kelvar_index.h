// The variable table's index from each name to the lowest slot carrying it.
//
// Open addressing with linear probing over one flat array of small entries:
// a lookup among a million names then visits about one place in memory that
// is not cached, where a map of linked nodes visits several.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

class kel_name_index {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Where name's entry is, or npos. name_of(slot) is the name a slot carries.
    template <typename Name_of>
    std::size_t position(std::string_view name, const Name_of& name_of) const {
        const std::uint32_t hash = hash_of(name);
        for (std::size_t i = hash & mask(); entries_[i].slot != empty; i = (i + 1) & mask())
            if (entries_[i].hash == hash && name_of(entries_[i].slot) == name) return i;
        return npos;
    }

    // The slot of the entry at a position, which may be changed to another
    // slot of the same name.
    std::uint32_t& slot_at(std::size_t position) { return entries_[position].slot; }

    // Adds name, which must not be in the index yet, carried by slot.
    void insert(std::string_view name, std::uint32_t slot) {
        if ((count_ + 1) * 2 > capacity_) rehash(capacity_ * 2);
        place({hash_of(name), slot});
        ++count_;
    }

    // Removes the entry at a position. The entries after it in its run move
    // back, so that no lookup ever has to step over a removed entry.
    void erase_at(std::size_t hole) {
        for (std::size_t next = (hole + 1) & mask(); entries_[next].slot != empty; next = (next + 1) & mask()) {
            const std::size_t home = entries_[next].hash & mask();
            const bool home_in_between = hole <= next ? hole < home && home <= next : hole < home || home <= next;
            if (home_in_between) continue;
            entries_[hole] = entries_[next];
            hole = next;
        }
        entries_[hole].slot = empty;
        --count_;
    }

private:
    static constexpr std::uint32_t empty = static_cast<std::uint32_t>(-1);

    struct entry {
        std::uint32_t hash;
        std::uint32_t slot;
    };

    static std::uint32_t hash_of(std::string_view name) {
        const std::size_t hash = std::hash<std::string_view>{}(name);
        return static_cast<std::uint32_t>(hash ^ (hash >> 32));
    }

    std::size_t mask() const { return capacity_ - 1; }

    void place(entry e) {
        std::size_t i = e.hash & mask();
        while (entries_[i].slot != empty) i = (i + 1) & mask();
        entries_[i] = e;
    }

    static std::unique_ptr<entry[]> allocate(std::size_t capacity) {
        auto entries = std::make_unique_for_overwrite<entry[]>(capacity);
        advise_huge_pages(entries.get(), capacity * sizeof(entry));
        std::fill_n(entries.get(), capacity, entry{0, empty});
        return entries;
    }

    // A large index is visited at random: huge pages spare a miss of the
    // address translation on top of the miss of the cache. Only a hint.
    static void advise_huge_pages(void* start, std::size_t bytes) {
        constexpr std::size_t huge_page = 2 * 1024 * 1024;
        if (bytes < 2 * huge_page) return;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
        const auto last = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }

    void rehash(std::size_t capacity) {
        std::unique_ptr<entry[]> old = std::exchange(entries_, allocate(capacity));
        const std::size_t old_capacity = std::exchange(capacity_, capacity);
        for (std::size_t i = 0; i < old_capacity; ++i)
            if (old[i].slot != empty) place(old[i]);
    }

    std::size_t capacity_ = 256;
    std::size_t count_ = 0;
    std::unique_ptr<entry[]> entries_ = allocate(capacity_);
};
