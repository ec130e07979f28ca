/*
 * Packs page names end to end in a shared block and rebuilds full paths from them on request.
 * Adding or reserving first goes through own_block, so other copies of the listing keep what they
 * had.
 */
#include "listed_pages.h"

kel_listed_pages::kel_listed_pages(std::string_view source_dir, std::string_view destination_dir,
                                   std::string_view extension)
    : block_(std::make_shared<block>(
          block{std::string(source_dir), std::string(destination_dir), std::string(extension), {}, {}})) {}

// The block this listing alone holds, which it may add to.
kel_listed_pages::block& kel_listed_pages::own_block() {
    if (!block_)
        block_ = std::make_shared<block>();
    else if (block_.use_count() > 1)
        block_ = std::make_shared<block>(*block_);
    return *block_;
}

void kel_listed_pages::add(std::string_view name) {
    block& own = own_block();
    // The end is recorded after the append, so it is the name's exclusive bound and the next
    // name's start.
    own.names += name;
    own.ends.push_back(own.names.size());
}

void kel_listed_pages::reserve(std::size_t pages, std::size_t bytes) {
    block& own = own_block();
    own.names.reserve(own.names.size() + bytes);
    own.ends.reserve(own.ends.size() + pages);
}

std::string_view kel_listed_pages::name(std::size_t page) const {
    // With names "a.kelb.kel" and ends 5 and 10, page 1 begins at 5 and is 5 bytes long. The page
    // must be less than size().
    const std::uint64_t begin = page == 0 ? 0 : block_->ends[page - 1];
    return std::string_view(block_->names).substr(begin, block_->ends[page] - begin);
}

std::string kel_listed_pages::source(std::size_t page) const {
    std::string path;
    source_into(page, path);
    return path;
}

std::string kel_listed_pages::destination(std::size_t page) const {
    std::string path;
    destination_into(page, path);
    return path;
}

void kel_listed_pages::source_into(std::size_t page, std::string& path) const {
    path.assign(block_->source_dir);
    path += name(page);
}

void kel_listed_pages::destination_into(std::size_t page, std::string& path) const {
    const std::string_view named = name(page);
    path.assign(block_->destination_dir);
    // A name without "." stays whole, as substr takes npos for the rest; "a.b.kel" with ".html"
    // gives "a.b.html".
    path += named.substr(0, named.rfind('.'));
    path += block_->extension;
}
