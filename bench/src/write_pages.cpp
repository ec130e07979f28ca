// How long the file system alone takes to create a site's pages: the bytes
// of every page are read first, then each page file is created, written in
// one call and closed, which is the least any composer of the site must do;
// and with each page's source read just before, as a composer that reads its
// templates from files must.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "bench.h"
#include "unique_fd.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::pair<std::string, std::string>> read_pages(const fs::path& from) {
    std::vector<std::pair<std::string, std::string>> pages;
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        std::ifstream file(entry.path(), std::ios::binary);
        pages.emplace_back(entry.path().filename(), std::string(std::istreambuf_iterator<char>(file), {}));
    }
    return pages;
}

bool write_page(const fs::path& path, const std::string& bytes) {
    unique_fd page{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)};
    if (!page) return false;
    const bool written = ::write(page.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return page.close() && written;
}

// The file's bytes as one read after another takes them, until a short one.
bool read_page(const fs::path& path, std::string& bytes) {
    unique_fd page{::open(path.c_str(), O_RDONLY)};
    if (!page) return false;
    bytes.clear();
    char block[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(page.get(), block, sizeof block);
        if (got < 0) return false;
        bytes.append(block, static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < sizeof block) return page.close();
    }
}

}  // namespace

int time_copying_pages(const std::string& from, const std::string& to) {
    std::vector<fs::path> sources;
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) sources.push_back(entry.path());
    const auto start = std::chrono::steady_clock::now();
    fs::create_directories(to);
    std::string bytes;
    for (const fs::path& source : sources) {
        if (!read_page(source, bytes)) return 1;
        if (!write_page(fs::path(to) / source.filename().replace_extension(".html"), bytes)) return 1;
    }
    std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

int time_writing_pages(const std::string& from, const std::string& to) {
    const auto pages = read_pages(from);
    const auto start = std::chrono::steady_clock::now();
    fs::create_directories(to);
    for (const auto& [name, bytes] : pages)
        if (!write_page(fs::path(to) / name, bytes)) return 1;
    std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
