// The inputs and the clock of the watch's benchmark rows.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// About 2 KB of a post's own text.
std::string post_text(int page) {
    // The length is tested before each paragraph, so the text ends with the first one that reaches
    // 2000 bytes: post 0 gets 23 paragraphs, 2083 bytes.
    std::string text;
    for (int line = 0; text.size() < 2000; ++line)
        text += "<p>Post " + std::to_string(page) + ", paragraph " + std::to_string(line) +
                ": the quick brown fox jumps over the lazy dog, again and again.</p>\n";
    return text;
}

}  // namespace

int generate_blog(const std::string& root_path, int pages) {
    const fs::path root = root_path;
    fs::create_directories(root / "src");
    fs::create_directories(root / "parts");
    bool written = write_text(root / "parts/head.kel",
                              "<!DOCTYPE html>\n<html><head><title><@?g title@></title></head>\n<body><@?i nav@>\n") &&
                   write_text(root / "parts/nav.kel",
                              "<nav><a href=\"index.html\">Home</a> <a href=\"archive.html\">Archive</a></nav>\n") &&
                   write_text(root / "parts/footer.kel", "<footer>Made with Kelmora.</footer>\n</body></html>\n") &&
                   write_text(root / "parts/news-sidebar.kel", "<aside>News of the week.</aside>\n");
    // A failed write, of a part or of a page, ends the loop and makes the result 1.
    for (int page = 0; written && page < pages; ++page) {
        char name[32];
        std::snprintf(name, sizeof name, "p%06d.kel", page);
        // The include path is set before the first include, which relies on it to find head, and
        // the title before head reads it.
        std::string text = "<@?s kel_include_path parts/@><@?s title Post " + std::to_string(page) + "@><@?i head@>\n";
        text += post_text(page);
        // Pages 0, 100, 200 and so on: 250 pages give three with the sidebar.
        if (page % 100 == 0) text += "<@?i news-sidebar@>\n";
        text += "<@?i footer@>\n";
        written = write_text(root / "src" / name, text);
    }
    return written ? 0 : 1;
}

int time_watch(const std::string& file, const std::string& pages, int count, const std::string& page) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    // The directory is watched before the save, so that even a very quick rebuild is seen. Only
    // closes after writing are reported; a page renamed into place would not count.
    if (watch < 0 || ::inotify_add_watch(watch, pages.c_str(), IN_CLOSE_WRITE) < 0) return 1;
    // The clock starts as the save's close begins: the close wakes the
    // watch, which may run before this process takes the time again.
    const int save = ::open(file.c_str(), O_WRONLY | O_APPEND);
    // The open does not create the file, so it must exist already, and each run leaves it one line
    // longer.
    if (save < 0 || ::write(save, "\n", 1) != 1) return 1;
    const auto saved = std::chrono::steady_clock::now();
    ::close(save);
    // A set counts a page once even when it is closed twice. With page given only one name can
    // enter, so count must then be 1.
    std::set<std::string> closed;
    alignas(inotify_event) char buffer[65536];
    while (static_cast<int>(closed.size()) < count) {
        pollfd waiting{watch, POLLIN, 0};
        // The minute applies to each wait, so any event in the directory starts it anew.
        if (::poll(&waiting, 1, 60000) <= 0) return 1;
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: the name after the fixed part is padded, and len includes
            // the padding.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An event without a name has len 0 and is skipped. The comparison stops at the name's
            // end, so padding does not matter.
            if (event->len > 0 && (page.empty() || page == event->name)) closed.insert(event->name);
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - saved;
    std::printf("%.4f\n", took.count());
    ::close(watch);
    return 0;
}
