/*
 * Maps a file's extension to its media type by a search through a fixed table, with a general
 * binary type for the rest.
 */
#include "content_types.h"

#include <array>
#include <utility>

namespace {

// The size has to match the rows: a spare one would be an empty pair, which matches a file without
// extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types{{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "application/xml"},
    {".wasm", "application/wasm"},
}};

std::string_view extension_of(std::string_view file) {
    const std::size_t slash = file.rfind('/');
    const std::size_t dot = file.rfind('.');
    // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension, while
    // "a/b.tar.gz" has ".gz".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return file.substr(dot);
}

}  // namespace

std::string_view kel_content_type(std::string_view file) {
    const std::string_view extension = extension_of(file);
    // The match is exact, case included.
    for (const auto& [known, type] : types)
        if (extension == known) return type;
    return "application/octet-stream";
}

bool kel_is_html(std::string_view file) { return extension_of(file) == ".html"; }
