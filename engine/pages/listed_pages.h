// The pages of a directory, in the order its listing gives them, kept as
// the names of their templates in one block of bytes: a site of a million
// pages holds a few bytes a page for its listing, not two strings, and each
// path is made from its name when it is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class kel_listed_pages {
public:
    kel_listed_pages() = default;
    // Pages whose templates are source_dir followed by a name, each written
    // to destination_dir followed by the name, its extension from its last
    // "." replaced by extension. Both directories are prefixes, taken as
    // they are.
    kel_listed_pages(std::string_view source_dir, std::string_view destination_dir, std::string_view extension);

    // A page whose template is named name, after those listed.
    void add(std::string_view name);
    // Room for pages more pages whose names take bytes bytes: a listing of a
    // million names is made without growing twice over on the way.
    void reserve(std::size_t pages, std::size_t bytes);

    std::size_t size() const { return block_ ? block_->ends.size() : 0; }
    bool empty() const { return size() == 0; }

    std::string_view name(std::size_t page) const;
    std::string source(std::size_t page) const;
    std::string destination(std::size_t page) const;
    // The same paths into path, whose room is kept from page to page.
    void source_into(std::size_t page, std::string& path) const;
    void destination_into(std::size_t page, std::string& path) const;

private:
    struct block {
        std::string source_dir;
        std::string destination_dir;
        std::string extension;
        std::string names;                // every name, one after another
        std::vector<std::uint64_t> ends;  // where each name ends in names
    };
    // Shared by copies of the listing, which are cheap: a run's record of
    // its templates is the listing it composes. A copy that adds gets a
    // block of its own first.
    std::shared_ptr<block> block_;
    block& own_block();
};
