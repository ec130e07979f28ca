#include "kelvar_text_pool.h"

#include <functional>
#include <utility>

std::size_t kel_text_pool::home_of(std::string_view text) const {
    return std::hash<std::string_view>{}(text) & (places_.size() - 1);
}

std::optional<std::uint32_t> kel_text_pool::find(std::string_view text) const {
    for (std::size_t at = home_of(text); places_[at] != 0; at = (at + 1) & (places_.size() - 1))
        if (this->text(places_[at] - 1) == text) return places_[at] - 1;
    return std::nullopt;
}

void kel_text_pool::grow() {
    std::vector<std::uint32_t> old = std::exchange(places_, std::vector<std::uint32_t>(places_.size() * 2, 0));
    for (const std::uint32_t place : old) {
        if (place == 0) continue;
        std::size_t at = home_of(text(place - 1));
        while (places_[at] != 0) at = (at + 1) & (places_.size() - 1);
        places_[at] = place;
    }
}

// A counted pool gives each text room in steps of 8 bytes, so that the
// room of a text forgotten serves any later text of about its size.
std::uint32_t kel_text_pool::room_for(std::size_t length) const {
    return counted_ ? static_cast<std::uint32_t>((length + 7) & ~std::size_t{7}) : static_cast<std::uint32_t>(length);
}

kel_text_pool::spot kel_text_pool::take_room(std::string_view text) {
    const std::uint32_t room = room_for(text.size());
    const auto free = counted_ ? free_room_.find(room) : free_room_.end();
    if (free != free_room_.end() && !free->second.empty()) {
        const std::uint32_t start = free->second.back();
        free->second.pop_back();
        bytes_.replace(start, text.size(), text);
        return {start, static_cast<std::uint32_t>(text.size())};
    }
    const auto start = static_cast<std::uint32_t>(bytes_.size());
    // The block grows by a quarter, not twice over: a watch's texts are
    // many, and the block at its largest is kept.
    if (start + room > bytes_.capacity()) bytes_.reserve(start + room + bytes_.size() / 4);
    bytes_.append(text);
    bytes_.resize(start + room);
    return {start, static_cast<std::uint32_t>(text.size())};
}

std::uint32_t kel_text_pool::number_of(std::string_view text) {
    std::size_t at = home_of(text);
    for (; places_[at] != 0; at = (at + 1) & (places_.size() - 1))
        if (this->text(places_[at] - 1) == text) return places_[at] - 1;
    const spot room = take_room(text);
    std::uint32_t number = size();
    if (!free_numbers_.empty()) {
        number = free_numbers_.back();
        free_numbers_.pop_back();
        spots_[number] = room;
    } else {
        spots_.push_back(room);
        if (counted_) holders_.push_back(0);
    }
    places_[at] = number + 1;
    if (counted_) fresh_.push_back(number);
    // Seven tenths full at most: a watch keeps a few texts for every page.
    if (10 * (static_cast<std::size_t>(count()) + 1) > 7 * places_.size()) grow();
    return number;
}

std::size_t kel_text_pool::place_of(std::uint32_t number) const {
    std::size_t at = home_of(text(number));
    while (places_[at] != number + 1) at = (at + 1) & (places_.size() - 1);
    return at;
}

// The places after the hole in its run move back, so that no lookup has to
// step over a forgotten text.
void kel_text_pool::forget(std::uint32_t number) {
    std::size_t hole = place_of(number);
    const std::size_t mask = places_.size() - 1;
    for (std::size_t next = (hole + 1) & mask; places_[next] != 0; next = (next + 1) & mask) {
        const std::size_t home = home_of(text(places_[next] - 1));
        const bool home_in_between = hole <= next ? hole < home && home <= next : hole < home || home <= next;
        if (home_in_between) continue;
        places_[hole] = places_[next];
        hole = next;
    }
    places_[hole] = 0;
    free_room_[room_for(spots_[number].length)].push_back(spots_[number].start);
    spots_[number] = {0, 0};
    free_numbers_.push_back(number);
}

void kel_text_pool::release(std::uint32_t number) {
    if (--holders_[number] == 0) forget(number);
}

void kel_text_pool::forget_unheld() {
    for (const std::uint32_t number : fresh_)
        if (holders_[number] == 0 && find(text(number)) == number) forget(number);
    // The texts of one page are few: what a loop's passes kept goes back.
    if (fresh_.capacity() > 1024) std::vector<std::uint32_t>().swap(fresh_);
    fresh_.clear();
}
