/*
 * Reduces documents to plain text and finds printf texts in them. appears_in gets its parts from
 * fragments_of, already without markup, but searches the document as given, so callers strip that
 * first. section_of compares raw lines, markup included.
 */
#include "document_text.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The length of the conversion that starts at text[at], a '%'.
std::size_t conversion_length(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && std::string_view("-+ #.0123456789lz").find(text[end]) != std::string_view::npos) ++end;
    // The conversion letter counts too, so "%llu" gives 4; an unfinished conversion runs to the
    // end of the text.
    return end < text.size() ? end + 1 - at : text.size() - at;
}

}  // namespace

std::string without_markup(std::string_view text) {
    std::string plain;
    for (const char c : text) {
        if (c == '*' || c == '_' || c == '`' || c == '\\') continue;
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        // Skipping a space at the start or after another means that at most one is left to trim at
        // the end.
        if (space && (plain.empty() || plain.back() == ' ')) continue;
        plain += space ? ' ' : c;
    }
    while (!plain.empty() && plain.back() == ' ') plain.pop_back();
    return plain;
}

std::vector<std::string> fragments_of(std::string_view text) {
    if (text.starts_with('\n')) text.remove_prefix(1);
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::vector<std::string> fragments;
    std::string literal;
    const auto close = [&] {
        if (std::string plain = without_markup(literal); !plain.empty()) fragments.push_back(plain);
        literal.clear();
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            literal += text[at];
        } else if (at + 1 < text.size() && text[at + 1] == '%') {
            literal += '%';
            ++at;
        } else {
            close();
            // The loop's own ++at adds the last step: "%zu" at 5 moves at to 7, then to 8.
            at += conversion_length(text, at) - 1;
        }
    }
    close();
    return fragments;
}

// A text with no literal parts, such as "%s\n", counts as found.
bool appears_in(const std::string& document, std::string_view text) {
    std::size_t from = 0;
    for (const std::string& fragment : fragments_of(text)) {
        const std::size_t found = document.find(fragment, from);
        if (found == std::string::npos) return false;
        from = found + fragment.size();
    }
    return true;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string assembled_page(const std::filesystem::path& page) {
    std::istringstream in(read_text(page));
    std::string text;
    // An included file goes in as it is: include lines inside it are not expanded.
    for (std::string line; std::getline(in, line);)
        text += line.starts_with("; include ") ? read_text(page.parent_path() / line.substr(10)) : line + "\n";
    return text;
}

std::string section_of(const std::string& text, std::string_view heading, const std::vector<std::string>& ends) {
    std::istringstream in(text);
    std::string section;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside) {
            // The heading is kept in the section but not tested against ends, so "## Options" is
            // not closed by its own "## ".
            inside = line == heading;
        } else {
            for (const std::string& end : ends)
                if (line.starts_with(end)) return section;
        }
        if (inside) section += line + "\n";
    }
    return section;
}
