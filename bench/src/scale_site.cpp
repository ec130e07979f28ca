// The site of the scale benchmark: as many pages as asked in one folder, each
// about 4 KB, through the same head and footer, with a part that one page in
// a hundred includes, those pages spread through the listing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// The head bumps the counter every page shares and shows the title the page
// before it left; the footer leaves this page's title for the next one; the
// head's string temporary is drawn anew each time a page is composed.
bool write_parts(const fs::path& root) {
    return write_text(root / "parts/head.kel",
                      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                      "<title><@?g title@> - <@?g ?\"The Scale Blog\"@></title></head>\n"
                      "<body><@?r+ count one@><p class=\"count\">Post <@?g count@>, after <@?g last_title@></p>\n") &&
           write_text(root / "theme/footer.kel",
                      "<footer><p>Written <@?g day@>.</p></footer><@?s last_title ?g title@>\n</body></html>\n") &&
           write_text(root / "theme/sidebar.kel", "<aside><h2>News</h2><p>Nothing new this week.</p></aside>\n");
}

// About 4 KB with the head and footer. The search path has two entries, and
// the footer and sidebar are found in the second one searched, after a
// name that is not there.
std::string page_text(long page, bool sidebar) {
    std::string text = "<@?s kel_include_path theme/ parts/@><@?s title Post " + std::to_string(page) +
                       "@><@?s day 2027-01-" + std::to_string(10 + page % 20) + "@><@?s one 1@><@?i head@>\n<main>\n";
    for (int line = 0; text.size() < 3700; ++line)
        text += "<p>Post " + std::to_string(page) + ", paragraph " + std::to_string(line) +
                ": the quick brown fox jumps over the lazy dog, and the dog sleeps on.</p>\n";
    if (sidebar) text += "<@?i sidebar@>\n";
    return text + "</main>\n<@?i footer@>\n";
}

std::string page_name(long page) {
    char name[32];
    std::snprintf(name, sizeof name, "p%07ld.kel", page);
    return name;
}

}  // namespace

int generate_scale_site(const std::string& root_path, long pages) {
    const fs::path root = root_path;
    fs::create_directories(root / "src");
    fs::create_directories(root / "parts");
    fs::create_directories(root / "theme");
    if (!write_parts(root)) return 1;
    for (long page = 0; page < pages; ++page)
        if (!write_text(root / "src" / page_name(page), page_text(page, false))) return 1;
    // Which pages lie where in the listing is known only once the folder is
    // written: every hundredth one as the directory lists them (which is the
    // order compose-dir takes them in) is written again with the sidebar.
    std::vector<std::string> listing;
    listing.reserve(static_cast<std::size_t>(pages));
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "src"))
        listing.push_back(entry.path().filename().string());
    std::ofstream names(root / "listing.txt"), sidebar_pages(root / "sidebar-pages.txt");
    for (std::size_t at = 0; at < listing.size(); ++at) {
        names << listing[at] << '\n';
        if (at % 100 != 50) continue;
        const long page = std::stol(listing[at].substr(1));
        if (!write_text(root / "src" / listing[at], page_text(page, true))) return 1;
        sidebar_pages << fs::path(listing[at]).replace_extension(".html").string() << '\n';
    }
    names.close();
    sidebar_pages.close();
    return names && sidebar_pages ? 0 : 1;
}
