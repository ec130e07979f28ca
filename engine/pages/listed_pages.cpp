#include "listed_pages.h"

kel_listed_pages::kel_listed_pages(std::string_view source_dir, std::string_view destination_dir,
                                   std::string_view extension)
    : block_(std::make_shared<block>(
          block{std::string(source_dir), std::string(destination_dir), std::string(extension), {}, {}})) {}

void kel_listed_pages::add(std::string_view name) {
    if (!block_)
        block_ = std::make_shared<block>();
    else if (block_.use_count() > 1)
        block_ = std::make_shared<block>(*block_);
    block_->names += name;
    block_->ends.push_back(block_->names.size());
}

std::string_view kel_listed_pages::name(std::size_t page) const {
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
    path += named.substr(0, named.rfind('.'));
    path += block_->extension;
}
