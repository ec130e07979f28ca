/*
 * Finds each newline with memchr and stores the offset just past it, so that a line number is a
 * count of stored starts.
 */
#include "line_index.h"

#include <algorithm>
#include <cstring>

void kel_line_index::add(std::span<const unsigned char> bytes) {
    const unsigned char* const begin = bytes.data();
    const unsigned char* const end = begin + bytes.size();
    for (const unsigned char* at = begin; at != end;) {
        const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (newline == nullptr) break;
        at = static_cast<const unsigned char*>(newline) + 1;
        // A newline that ends bytes stores a start equal to the new indexed_to_, before any byte
        // of that line is in.
        starts_.push_back(indexed_to_ + static_cast<std::uint64_t>(at - begin));
    }
    indexed_to_ += bytes.size();
}

void kel_line_index::add_from(std::span<const unsigned char> bytes, std::uint64_t at, std::uint64_t to) {
    const std::uint64_t bytes_end = at + bytes.size();
    if (at > indexed_to_ || std::min(to, bytes_end) <= indexed_to_) return;
    // The check above keeps this from wrapping: with at 100, indexed_to_ 120 and to 130, it skips
    // 20 bytes and adds 10.
    const auto skipped = static_cast<std::size_t>(indexed_to_ - at);
    add(bytes.subspan(skipped, static_cast<std::size_t>(std::min(to, bytes_end) - indexed_to_)));
}

kel_line_column kel_line_index::place_of(std::uint64_t offset) const {
    // The starts at or before offset: the last of them opens its line.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const std::uint64_t line_start = after == starts_.begin() ? 0 : after[-1];
    return {static_cast<std::uint64_t>(after - starts_.begin()) + 1, offset - line_start + 1};
}

void kel_line_index::clear() {
    starts_ = {};
    indexed_to_ = 0;
}
