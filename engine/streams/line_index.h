// The line starts of a stream's first bytes, for the places of reports.
// Bytes are indexed once, in order, as far as reports have needed them (or,
// for a pipe, before each block is dropped); a place anywhere in what is
// indexed is then found by a binary search, however far back it lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A 1-based line and column (in bytes).
struct kel_line_column {
    std::uint64_t line;
    std::uint64_t column;
};

class kel_line_index {
public:
    // Bytes indexed so far, from offset 0 on.
    std::uint64_t indexed_to() const { return indexed_to_; }

    // Indexes bytes, which come right after the ones indexed so far.
    void add(std::span<const unsigned char> bytes);

    // Indexes the part past indexed_to() of bytes, which start at offset at,
    // up to offset to at most. Does nothing when bytes start past indexed_to().
    void add_from(std::span<const unsigned char> bytes, std::uint64_t at, std::uint64_t to);

    // The line and column of the byte at offset, which is at most indexed_to().
    kel_line_column place_of(std::uint64_t offset) const;

    // Line starts held after the first line's: the index costs eight bytes
    // for each of them.
    std::size_t starts_held() const { return starts_.size(); }

    // Forgets everything indexed, and the memory it took.
    void clear();

private:
    std::vector<std::uint64_t> starts_;  // ascending; the first line's, 0, is not held
    std::uint64_t indexed_to_ = 0;
};
