// How long the file system alone takes to create a site's pages: the bytes
// of every page are read first, then each page file is created, written in
// one call and closed, which is the least any composer of the site must do;
// and with each page's source read just before, as a composer that reads its
// templates from files must. Beside them, the ways a site can be rebuilt over
// its last build, each timed the same way.
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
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

bool write_whole(int fd, const std::string& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

enum class rebuild {
    fresh,               // created where there was nothing: O_CREAT | O_EXCL
    in_place,            // written over the old page, cut at its new end when shorter
    truncated_at_open,   // O_TRUNC
    emptied_after_open,  // opened as it is, its status taken, then ftruncate(fd, 0)
    cut_to_first_byte,   // the same, cut to one byte: the page keeps its first block and is never empty
    renamed_random,      // a new file under a dot-name with a random part, renamed over the page
    renamed_fixed,       // the same under a dot-name that is always the same for a page
};

std::optional<rebuild> rebuild_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, rebuild>, 7> names{{
        {"fresh", rebuild::fresh},
        {"in-place", rebuild::in_place},
        {"o-trunc", rebuild::truncated_at_open},
        {"ftruncate", rebuild::emptied_after_open},
        {"ftruncate-1", rebuild::cut_to_first_byte},
        {"rename-random", rebuild::renamed_random},
        {"rename-fixed", rebuild::renamed_fixed},
    }};
    for (const auto& [known, way] : names)
        if (name == known) return way;
    return std::nullopt;
}

// Writes pages one way, with the system calls a composer writing that way
// must make: a status of the old page wherever one would be needed to tell a
// page from the source, a link or a device before touching it, and no fsync
// in any way.
class page_writer {
public:
    explicit page_writer(rebuild way) : way_(way) {}

    bool write(const fs::path& path, const std::string& bytes) {
        switch (way_) {
        case rebuild::fresh: return create(path, bytes);
        case rebuild::in_place: return overwrite(path, bytes, std::nullopt);
        case rebuild::truncated_at_open: return truncate_at_open(path, bytes);
        case rebuild::emptied_after_open: return overwrite(path, bytes, 0);
        case rebuild::cut_to_first_byte: return overwrite(path, bytes, 1);
        case rebuild::renamed_random:
        case rebuild::renamed_fixed: return replace(path, bytes);
        }
        return false;
    }

private:
    static bool create(const fs::path& path, const std::string& bytes) {
        unique_fd page{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666)};
        if (!page) return false;
        const bool written = write_whole(page.get(), bytes);
        return page.close() && written;
    }

    static bool truncate_at_open(const fs::path& path, const std::string& bytes) {
        unique_fd page{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)};
        if (!page) return false;
        const bool written = write_whole(page.get(), bytes);
        return page.close() && written;
    }

    // Cut to first_cut bytes before writing, or, with none, after.
    static bool overwrite(const fs::path& path, const std::string& bytes, std::optional<std::size_t> first_cut) {
        unique_fd page{::open(path.c_str(), O_WRONLY | O_CREAT, 0666)};
        if (!page) return false;
        struct stat status {};
        if (::fstat(page.get(), &status) != 0) return false;
        const auto old_size = static_cast<std::size_t>(status.st_size);
        if (first_cut && old_size > *first_cut && ::ftruncate(page.get(), static_cast<off_t>(*first_cut)) != 0)
            return false;
        bool written = write_whole(page.get(), bytes);
        if (!first_cut && old_size > bytes.size())
            written = ::ftruncate(page.get(), static_cast<off_t>(bytes.size())) == 0 && written;
        return page.close() && written;
    }

    bool replace(const fs::path& path, const std::string& bytes) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 && errno != ENOENT) return false;
        const fs::path temporary = path.parent_path() / temporary_name(path.filename().string());
        unique_fd page{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666)};
        if (!page) return false;
        const bool written = write_whole(page.get(), bytes);
        if (page.close() && written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
        ::unlink(temporary.c_str());
        return false;
    }

    // A dot-name, so that no page of the site is ever given it.
    std::string temporary_name(const std::string& page) {
        if (way_ == rebuild::renamed_fixed) return "." + page + ".new";
        static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string name = "." + page + ".";
        for (int i = 0; i < 12; ++i) name += letters[random_() % letters.size()];
        return name;
    }

    rebuild way_;
    std::mt19937_64 random_{std::random_device{}()};
};

std::size_t files_in(const fs::path& directory) {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) ++count;
    return count;
}

}  // namespace

int time_rebuilding_pages(const std::string& way_name, const std::string& feed, const std::string& from,
                          const std::string& to) {
    const std::optional<rebuild> way = rebuild_named(way_name);
    const bool from_sources = feed == "sources";
    if (!way || (!from_sources && feed != "memory")) {
        std::fprintf(stderr, "kel_bench: unknown way %s or feed %s\n", way_name.c_str(), feed.c_str());
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> pages;
    if (from_sources) {
        for (const fs::directory_entry& entry : fs::directory_iterator(from))
            pages.emplace_back(entry.path(), std::string());
    } else {
        pages = read_pages(from);
    }
    // A rebuild that found no last build, or a fresh build that found one,
    // would time something else: the count of files says which it was, and
    // after a rebuild, that no temporary file was left.
    const std::size_t before = files_in(to);
    if ((*way == rebuild::fresh) != (before == 0) || (*way != rebuild::fresh && before != pages.size())) {
        std::fprintf(stderr, "kel_bench: %s found %zu files in %s for %zu pages\n", way_name.c_str(), before,
                     to.c_str(), pages.size());
        return 1;
    }
    page_writer writer(*way);
    std::string bytes;
    const auto start = std::chrono::steady_clock::now();
    fs::create_directories(to);
    for (const auto& [name, held] : pages) {
        if (from_sources) {
            const fs::path source = name;
            if (!read_page(source, bytes)) return 1;
            if (!writer.write(fs::path(to) / source.filename().replace_extension(".html"), bytes)) return 1;
        } else if (!writer.write(fs::path(to) / name, held)) {
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (files_in(to) != pages.size()) {
        std::fprintf(stderr, "kel_bench: %s left %zu files in %s for %zu pages\n", way_name.c_str(), files_in(to),
                     to.c_str(), pages.size());
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}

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

namespace {

// Times work on every file of the directory from on jobs threads, each
// taking the next file with a buffer of its own, and prints the seconds;
// 1 when the work failed for a file.
template <typename Work>
int time_at_once(const std::string& from, unsigned jobs, const Work& work) {
    std::vector<fs::path> sources;
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) sources.push_back(entry.path());
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < jobs; ++t)
        threads.emplace_back([&] {
            auto worker = work();
            for (std::size_t i = next++; i < sources.size(); i = next++)
                if (!worker(sources[i])) failed = true;
        });
    for (std::thread& thread : threads) thread.join();
    if (failed) return 1;
    std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

}  // namespace

int time_copying_pages_at_once(const std::string& from, const std::string& to, unsigned jobs) {
    fs::create_directories(to);
    return time_at_once(from, jobs, [&] {
        return [&, bytes = std::string()](const fs::path& source) mutable {
            return read_page(source, bytes) &&
                   write_page(fs::path(to) / source.filename().replace_extension(".html"), bytes);
        };
    });
}

int time_rebuilding_pages_at_once(const std::string& from, const std::string& to, unsigned jobs) {
    return time_at_once(from, jobs, [&] {
        return [&, writer = page_writer(rebuild::cut_to_first_byte),
                bytes = std::string()](const fs::path& source) mutable {
            return read_page(source, bytes) &&
                   writer.write(fs::path(to) / source.filename().replace_extension(".html"), bytes);
        };
    });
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
