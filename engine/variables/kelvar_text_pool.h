// Texts kept once however many pages name them, each by its number, all in
// one block: a site's hundred thousand names cost their bytes and a few more.
//
// A counted pool also forgets what no one holds any more: a watch's steps
// name the values and the string temporaries of every composition, and the
// temporaries of a page composed again are new names each time, so that
// without forgetting, a day of edits would keep every name ever drawn. A
// forgotten text's number and room are given to the next texts of its size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class kel_text_pool {
public:
    enum class counting : std::uint8_t { none, held };
    explicit kel_text_pool(counting counted = counting::none) : counted_(counted == counting::held) {}

    std::uint32_t number_of(std::string_view text);
    // The number of a text kept already, if it is.
    std::optional<std::uint32_t> find(std::string_view text) const;
    // The text, valid until the next text is kept.
    std::string_view text(std::uint32_t number) const {
        return std::string_view(bytes_).substr(spots_[number].start, spots_[number].length);
    }
    // One more than the highest number given.
    std::uint32_t size() const { return static_cast<std::uint32_t>(spots_.size()); }
    // The texts kept now.
    std::uint32_t count() const { return size() - static_cast<std::uint32_t>(free_numbers_.size()); }

    // Counted pools: one holder more, or less, of a text; a text no one
    // holds any more is forgotten.
    void hold(std::uint32_t number) { ++holders_[number]; }
    void release(std::uint32_t number);
    // Forgets the texts kept since the last call that no one holds.
    void forget_unheld();

private:
    struct spot {
        std::uint32_t start;
        std::uint32_t length;
    };

    std::size_t home_of(std::string_view text) const;
    std::size_t place_of(std::uint32_t number) const;
    void grow();
    std::uint32_t room_for(std::size_t length) const;
    spot take_room(std::string_view text);
    void forget(std::uint32_t number);

    bool counted_;
    std::string bytes_;
    std::vector<spot> spots_;
    // Open addressing: each place holds a number plus one, or 0.
    std::vector<std::uint32_t> places_ = std::vector<std::uint32_t>(64, 0);
    // Counted pools only: each text's holders, the texts not held yet, the
    // numbers and the room of the texts forgotten (by room, a multiple of 8).
    std::vector<std::uint32_t> holders_;
    std::vector<std::uint32_t> fresh_;
    std::vector<std::uint32_t> free_numbers_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> free_room_;
};
