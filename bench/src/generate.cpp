// Inputs for the benchmark: long HTML-like templates and one site written
// for Kelmora and for each peer it is measured against.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"
#include "file_ptr.h"

namespace fs = std::filesystem;

namespace {

// The same words every run, so that runs compare.
class word_source {
public:
    // Each call advances a 64-bit generator that wraps on overflow, and the fixed starting state
    // makes the whole sequence repeat. The pointer returned is to a string literal, so it stays
    // valid.
    const char* next() {
        static const std::vector<const char*> words = {
            "the",  "static", "page", "template", "site", "with",  "text",   "and",    "list",   "of",   "items", "for",
            "each", "reader", "who",  "comes",    "back", "often", "layout", "header", "footer", "menu", "link"};
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // Only the upper 31 bits pick the word, since the low bits of such a generator repeat
        // after short periods.
        return words[(state_ >> 33) % words.size()];
    }
    // Gives 0 to below - 1, so below must not be zero. It draws from the same state as next, so
    // adding or removing one call changes all the text that follows.
    unsigned number(unsigned below) {
        next();
        return static_cast<unsigned>((state_ >> 40) % below);
    }

private:
    std::uint64_t state_ = 20261220;
};

// About one line in twenty is a coloured div with a mail address; the others are a paragraph with
// a link followed by plain words.
std::string html_line(word_source& words) {
    if (words.number(20) == 0)
        return "<div style=\"color:#" + std::to_string(100000 + words.number(800000)) + "\">mail@example.com</div>\n";
    std::string line = "<p class=\"c" + std::to_string(words.number(10)) + "\"><a href=\"/page" +
                       std::to_string(words.number(1000)) + ".html\">" + words.next() + "</a>";
    // The count runs from 3 to 14, so a paragraph has 4 to 15 words with the one inside the link.
    for (unsigned i = 3 + words.number(12); i > 0; --i) line += std::string(" ") + words.next();
    return line + ".</p>\n";
}

// The name is one of v0 to v9, the same ten that generate_text sets at the top of its file, so a
// get block finds a value there. About one block in eight sets a variable to two new words
// instead.
std::string block(word_source& words) {
    const std::string name = "v" + std::to_string(words.number(10));
    if (words.number(8) == 0) return "<@?s " + name + " " + words.next() + " " + words.next() + "@>";
    return "<@?g " + name + "@>";
}

// Missing parent directories are made first, and an existing file is emptied by the open. The
// close is part of the result because buffered bytes may reach the disk only then.
bool write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    file_ptr file{std::fopen(path.c_str(), "w")};
    return file && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() && close_file(file);
}

// The ten variables of one page, as name and value.
std::vector<std::pair<std::string, std::string>> page_variables(int page) {
    // The remainders make values recur across pages while staying fixed for a page: page 25 gets
    // Author 4, day 2026-12-15, Section 1, tag0, tag7 and tag12. The day stays between 10 and 29,
    // so it is a valid date for every page number from 0 up.
    const std::string n = std::to_string(page);
    return {{"title", "Page " + n},
            {"author", "Author " + std::to_string(page % 7)},
            {"day", "2026-12-" + std::to_string(10 + page % 20)},
            {"section", "Section " + std::to_string(page % 12)},
            {"summary", "A short summary of page " + n + " for its readers"},
            {"tag1", "tag" + std::to_string(page % 5)},
            {"tag2", "tag" + std::to_string(page % 9)},
            {"tag3", "tag" + std::to_string(page % 13)},
            {"color", "#" + std::to_string(100000 + page)},
            {"nav", "<a href=\"/p" + std::to_string(page + 1) + ".html\">next</a>"}};
}

// Twenty lines make one body. generate_site draws it once per page and hands it to every engine's
// writer, so all of them process the same text.
std::string paragraph(word_source& words) {
    std::string text = "<p>";
    for (int i = 0; i < 20; ++i) text += html_line(words);
    return text + "</p>\n";
}

// One page's layout, with the engine's way of writing a variable filled in.
template <typename Variable>
std::string page_body(const std::string& paragraph_text, Variable var) {
    // var turns a variable's name into the engine's own reference and must return a std::string
    // for these joins to work. paragraph_text goes in unchanged, which lets the Hugo layout pass
    // its content placeholder instead of real text.
    return "<main>\n<h1>" + var("title") + "</h1>\n<p class=\"meta\">by " + var("author") + " on " + var("day") +
           " in " + var("section") + "</p>\n<p>" + var("summary") + "</p>\n" + paragraph_text + "<ul><li>" +
           var("tag1") + "</li><li>" + var("tag2") + "</li><li>" + var("tag3") + "</li></ul>\n</main>\n";
}

// Opens the html and body elements that footer closes, so a page needs both, in that order.
template <typename Variable>
std::string header(Variable var) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + var("title") +
           " - Site</title>\n<style>body { color: " + var("color") + "; }</style></head>\n<body><nav>" + var("nav") +
           "</nav>\n";
}

template <typename Variable>
std::string footer(Variable var) {
    return "<footer><p>" + var("section") + " - " + var("title") + "</p></footer>\n</body></html>\n";
}

// Only double quotes are escaped, as in the nav link. That is enough for the values of
// page_variables, which hold no backslash or control character.
std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    return quoted + "\"";
}

bool write_kelmora_page(const fs::path& root, int page, const std::string& body_text) {
    std::string text;
    for (const auto& [name, value] : page_variables(page)) text += "<@?s " + name + " " + value + "@>";
    // The header is included after the set blocks because it reads title, color and nav from them.
    text += "<@?i partials/header.kel@>\n" +
            page_body(body_text, [](const char* n) { return "<@?g " + std::string(n) + "@>"; });
    text += "<@?i partials/footer.kel@>\n";
    return write_file(root / "kelmora/pages" / ("p" + std::to_string(page) + ".kel"), text);
}

bool write_m4_page(const fs::path& root, int page, const std::string& body_text) {
    std::string text;
    // The V_ prefix keeps the macros apart from the page's own text: a macro called title would
    // also be expanded inside the title tag. m4_dnl drops the rest of its line, so the definitions
    // leave no blank lines. A later page's definitions replace those of the page before.
    for (const auto& [name, value] : page_variables(page))
        text += "m4_define(`V_" + name + "', `" + value + "')m4_dnl\n";
    text += "m4_include(`header.m4')m4_dnl\n" +
            page_body(body_text, [](const char* n) { return "V_" + std::string(n); });
    text += "m4_include(`footer.m4')m4_dnl\n";
    return write_file(root / "m4/pages" / ("p" + std::to_string(page) + ".m4"), text);
}

bool write_mustache_page(const fs::path& root, int page, const std::string& body_text) {
    // The escaping form is enough here, because the variables page_body uses hold no character
    // that escaping would change. The color and the nav link occur only in the shared header.
    const auto var = [](const char* n) { return "{{" + std::string(n) + "}}"; };
    const std::string stem = "p" + std::to_string(page);
    // The opening brace makes the size 1, so the size test puts no comma before the first pair.
    std::string json = "{";
    for (const auto& [name, value] : page_variables(page))
        json += (json.size() > 1 ? "," : "") + json_string(name) + ":" + json_string(value);
    return write_file(root / "mustache/pages" / (stem + ".json"), json + "}\n") &&
           write_file(root / "mustache/pages" / (stem + ".mustache"),
                      "{{> header}}\n" + page_body(body_text, var) + "{{> footer}}\n");
}

bool write_hugo_page(const fs::path& root, int page, const std::string& body_text) {
    std::string text = "---\n";
    // Quoting matters in this front matter too: a bare value starting with # would be read as a
    // comment, and the color would be lost.
    for (const auto& [name, value] : page_variables(page)) text += name + ": " + json_string(value) + "\n";
    // Only the body text follows the variables; the markup around it comes from single.html in
    // write_shared_files.
    return write_file(root / "hugo/content" / ("p" + std::to_string(page) + ".html"), text + "---\n" + body_text);
}

bool write_shared_files(const fs::path& root, int pages) {
    const auto kel = [](const char* n) { return "<@?g " + std::string(n) + "@>"; };
    const auto m4 = [](const char* n) { return "V_" + std::string(n); };
    // Mustache and handlebars escape {{name}}; the triple form writes the value as it is, as the others do.
    const auto mustache = [](const char* n) { return "{{{" + std::string(n) + "}}}"; };
    // The title is a field of Hugo's page, the other variables are found under Params. The filters
    // stop Hugo's escaping for the place where the value lands: color stands in a style element,
    // nav is markup.
    const auto hugo = [](const char* n) {
        const std::string name = n;
        if (name == "title") return std::string("{{ .Title }}");
        return "{{ .Params." + name + (name == "color" ? " | safeCSS }}" : " | safeHTML }}");
    };
    // One driver includes every page, so a single m4 run composes the whole site. Its paths, and
    // those in the pages, are relative to the m4 directory.
    std::string m4_driver;
    for (int page = 0; page < pages; ++page)
        m4_driver += "m4_include(`pages/p" + std::to_string(page) + ".m4')m4_dnl\n";
    return write_file(root / "kelmora/partials/header.kel", header(kel)) &&
           write_file(root / "kelmora/partials/footer.kel", footer(kel)) &&
           write_file(root / "m4/header.m4", header(m4)) && write_file(root / "m4/footer.m4", footer(m4)) &&
           write_file(root / "m4/all.m4", m4_driver) &&
           write_file(root / "mustache/partials/header.mustache", header(mustache)) &&
           write_file(root / "mustache/partials/footer.mustache", footer(mustache)) &&
           write_file(root / "hugo/layouts/partials/header.html", header(hugo)) &&
           write_file(root / "hugo/layouts/partials/footer.html", footer(hugo)) &&
           write_file(root / "hugo/layouts/_default/single.html",
                      "{{ partial \"header.html\" . }}\n" +
                          page_body("{{ .Content }}", [&](const char* n) { return hugo(n); }) +
                          "{{ partial \"footer.html\" . }}\n") &&
           write_file(root / "hugo/layouts/index.html", "") &&
           write_file(
               root / "hugo/hugo.toml",
               "baseURL = \"http://example.org/\"\nuglyURLs = true\n"
               "disableKinds = [\"taxonomy\", \"term\", \"RSS\", \"sitemap\", \"robotsTXT\", \"404\", \"section\"]\n");
}

}  // namespace

int generate_text(const std::string& path, long long size, bool with_blocks) {
    file_ptr file{std::fopen(path.c_str(), "w")};
    if (!file) return 1;
    word_source words;
    std::string chunk;
    // All ten variables are set before the first line, so no later get block comes ahead of its
    // variable.
    if (with_blocks)
        for (int i = 0; i < 10; ++i) chunk += "<@?s v" + std::to_string(i) + " value " + std::to_string(i) + "@>";
    long long written = 0;
    std::size_t since_block = 0;
    // written counts flushed bytes only. A size of zero or less skips the loop and leaves an empty
    // file, even with blocks.
    while (written < size) {
        const std::string line = html_line(words);
        chunk += line;
        since_block += line.size();
        // Only the bytes of lines count, and a block follows a whole line: with lines of 90 bytes
        // it comes after the third, at 270.
        if (with_blocks && since_block >= 200) {
            chunk += block(words);
            since_block = 0;
        }
        // Text is flushed at 1 MiB, or as soon as flushed and pending bytes together reach size.
        // The second test ends the loop, so the file passes size by less than its last line and
        // block, unless the opening set blocks alone exceed it.
        if (chunk.size() >= (1u << 20) || written + static_cast<long long>(chunk.size()) >= size) {
            if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) return 1;
            written += static_cast<long long>(chunk.size());
            chunk.clear();
        }
    }
    return close_file(file) ? 0 : 1;
}

int generate_site(const std::string& root_path, int pages) {
    const fs::path root = root_path;
    word_source words;
    for (int page = 0; page < pages; ++page) {
        const std::string body_text = paragraph(words);
        // The first failure ends the run and leaves the files written so far in place.
        if (!write_kelmora_page(root, page, body_text) || !write_m4_page(root, page, body_text) ||
            !write_mustache_page(root, page, body_text) || !write_hugo_page(root, page, body_text))
            return 1;
    }
    return write_shared_files(root, pages) ? 0 : 1;
}
