// The variable table's index from each name to the lowest slot carrying it.
//
// Open addressing with linear probing over one flat array of small entries:
// a lookup among a million names then visits about one place in memory that
// is not cached, where a map of linked nodes visits several. The array is
// aligned to cache lines, so that the sixteen homes that kel_name_hash gives
// a group of numbered names lie in two lines.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvar_name_hash.h"
#include "large_block_allocator.h"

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

    using entry_array = std::vector<entry, kel_large_block_allocator<entry>>;

    static entry_array allocate(std::size_t capacity) { return entry_array(capacity, entry{0, empty}); }

    void rehash(std::size_t capacity) {
        const entry_array old = std::exchange(entries_, allocate(capacity));
        capacity_ = capacity;
        for (const entry& e : old)
            if (e.slot != empty) place(e);
    }

    std::size_t capacity_ = 256;
    std::size_t count_ = 0;
    entry_array entries_ = allocate(capacity_);
};
