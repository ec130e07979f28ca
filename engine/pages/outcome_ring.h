// The outcomes of the pages composed ahead of the one whose report goes out
// next, in a ring of places: jobs that compose faster than the reports go
// out wait for a place, so that what a run holds stays the ring's, however
// many pages it has, and a page's outcome is let go as soon as it is taken.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <typename Outcome>
class kel_outcome_ring {
public:
    // Room for width pages at once, at least one.
    explicit kel_outcome_ring(std::size_t width) : places_(width == 0 ? 1 : width) {}

    std::size_t width() const { return places_.size(); }

    // Whether page has a place: the page width before it has been taken.
    bool has_room_for(std::size_t page) const { return page < taken_ + places_.size(); }

    // The place of page, which has room.
    Outcome& at(std::size_t page) { return places_[page % places_.size()]; }

    // Takes page's outcome, the next in turn, out of the ring: its place is
    // emptied for the page width after it.
    Outcome take(std::size_t page) {
        Outcome taken = std::exchange(at(page), Outcome{});
        taken_ = page + 1;
        return taken;
    }

    // The pages taken so far.
    std::size_t taken() const { return taken_; }

private:
    std::vector<Outcome> places_;
    std::size_t taken_ = 0;
};
