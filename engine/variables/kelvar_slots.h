// The variable table's slots, in segments that double in size: a slot never
// moves once made, since kel_var_get hands out its value's text, and a large
// table lies in a few large blocks instead of many small ones, which keeps
// the address translation of a lookup cached.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "large_block_allocator.h"

template <typename Slot>
class kel_slot_store {
public:
    Slot& operator[](std::uint32_t index) {
        const auto [segment, offset] = locate(index);
        return segments_[segment][offset];
    }

    const Slot& operator[](std::uint32_t index) const {
        const auto [segment, offset] = locate(index);
        return segments_[segment][offset];
    }

    std::uint32_t size() const { return size_; }

    // Appends count slots as Slot{} makes them. Segments hold multiples of
    // the first segment's size, so count must divide it.
    void grow(std::uint32_t count) {
        if (segments_.empty() || segments_.back().size() == segments_.back().capacity()) {
            segments_.emplace_back();
            segments_.back().reserve(capacity_of(static_cast<unsigned>(segments_.size() - 1)));
        }
        segments_.back().resize(segments_.back().size() + count);
        size_ += count;
    }

    // Drops the slots from count on, the last ones grown.
    void shrink(std::uint32_t count) {
        while (size_ > count) {
            auto& last = segments_.back();
            const std::uint32_t dropped = std::min<std::uint32_t>(static_cast<std::uint32_t>(last.size()),
                                                                  size_ - count);
            last.resize(last.size() - dropped);
            size_ -= dropped;
            if (last.empty()) segments_.pop_back();
        }
    }

private:
    // Segments 0 and 1 hold 128 slots each, segment k after them 128 << (k - 1).
    static constexpr unsigned first_bits = 7;

    static std::uint32_t capacity_of(unsigned segment) {
        return segment == 0 ? std::uint32_t{1} << first_bits : std::uint32_t{1} << (first_bits + segment - 1);
    }

    static std::pair<unsigned, std::uint32_t> locate(std::uint32_t index) {
        const auto segment = static_cast<unsigned>(std::bit_width(index >> first_bits));
        return {segment, segment == 0 ? index : index - capacity_of(segment)};
    }

    std::vector<std::vector<Slot, kel_large_block_allocator<Slot>>> segments_;
    std::uint32_t size_ = 0;
};
