// The variable table's index from each name to the lowest slot carrying it.
//
// Open addressing with linear probing over one flat array of small entries:
// a lookup among a million names then visits about one place in memory that
// is not cached, where a map of linked nodes visits several. The array is
// aligned to cache lines, so that the eight neighbouring homes that
// kel_name_hash gives numbered names of one family share one line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <sys/mman.h>
#include <utility>

#include "kelvar_name_hash.h"

class kel_name_index {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Where name's entry is, or npos. name_of(slot) is the name a slot carries.
    template <typename Name_of>
    std::size_t position(std::string_view name, const Name_of& name_of) const {
        const std::uint32_t hash = kel_name_hash(name);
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
        place({kel_name_hash(name), slot});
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

    std::size_t mask() const { return capacity_ - 1; }

    void place(entry e) {
        std::size_t i = e.hash & mask();
        while (entries_[i].slot != empty) i = (i + 1) & mask();
        entries_[i] = e;
    }

    // Entries in memory aligned to cache lines, and to huge pages when large.
    struct aligned_delete {
        std::align_val_t alignment;
        void operator()(entry* entries) const { ::operator delete[](entries, alignment); }
    };
    using entry_array = std::unique_ptr<entry[], aligned_delete>;

    static entry_array allocate(std::size_t capacity) {
        constexpr std::size_t cache_line = 64;
        constexpr std::size_t huge_page = 2 * 1024 * 1024;
        const std::size_t bytes = capacity * sizeof(entry);
        // A large index is visited at random: huge pages spare a miss of the
        // address translation on top of the miss of the cache. Only a hint.
        const bool huge = bytes >= 2 * huge_page;
        const std::align_val_t alignment{huge ? huge_page : cache_line};
        entry_array entries{static_cast<entry*>(::operator new[](bytes, alignment)), aligned_delete{alignment}};
        if (huge) ::madvise(entries.get(), bytes, MADV_HUGEPAGE);
        std::uninitialized_fill_n(entries.get(), capacity, entry{0, empty});
        return entries;
    }

    void rehash(std::size_t capacity) {
        entry_array old = std::exchange(entries_, allocate(capacity));
        const std::size_t old_capacity = std::exchange(capacity_, capacity);
        for (std::size_t i = 0; i < old_capacity; ++i)
            if (old[i].slot != empty) place(old[i]);
    }

    std::size_t capacity_ = 256;
    std::size_t count_ = 0;
    entry_array entries_ = allocate(capacity_);
};
