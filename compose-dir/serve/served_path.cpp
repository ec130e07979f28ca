#include "served_path.h"

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool has_refused_byte(std::string_view path) {
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') return true;
    }
    return false;
}

// The path's segments joined under root, or empty when one is "." or "..".
std::string joined_under(const std::string& root, std::string_view path) {
    std::string joined = root;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (segment.empty()) continue;
        if (segment == "." || segment == "..") return {};
        joined += '/';
        joined += segment;
    }
    return joined;
}

bool is_under(const fs::path& file, const fs::path& root) {
    const std::string& f = file.native();
    const std::string& r = root.native();
    return f == r || (f.size() > r.size() && f.compare(0, r.size(), r) == 0 && (r.back() == '/' || f[r.size()] == '/'));
}

}  // namespace

std::size_t kel_unescape_request_path(char* text) {
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        if (*in != '%') {
            *out++ = *in;
            continue;
        }
        const int high = hex_value(in[1]);
        const int low = high < 0 ? -1 : hex_value(in[2]);
        if (low < 0) {
            *out++ = kel_refused_escape;
            continue;
        }
        const char decoded = static_cast<char>(high * 16 + low);
        *out++ = decoded == '/' || decoded == '\\' || decoded == '\0' ? kel_refused_escape : decoded;
        in += 2;
    }
    *out = '\0';
    return static_cast<std::size_t>(out - text);
}

kel_served_path kel_resolve_served_path(const std::string& root, std::string_view path) {
    if (path.empty() || path.front() != '/' || has_refused_byte(path)) return {};
    const std::string joined = joined_under(root, path);
    if (joined.empty()) return {};
    std::error_code error;
    const fs::path real_root = fs::canonical(root, error);
    if (error) return {};
    fs::path real = fs::canonical(joined, error);
    if (error || !is_under(real, real_root)) return {};
    if (fs::is_directory(real, error)) {
        if (path.back() != '/') return {kel_served_kind::folder_without_slash, {}, {}};
        real = fs::canonical(real / "index.html", error);
        if (error || !is_under(real, real_root)) return {};
    }
    if (!fs::is_regular_file(real, error)) return {};
    const std::string& real_root_text = real_root.native();
    const std::size_t under = real_root_text.back() == '/' ? real_root_text.size() - 1 : real_root_text.size();
    return {kel_served_kind::file, real.native(), real.native().substr(under)};
}
