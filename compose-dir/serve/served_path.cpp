/*
 * Turns a request path into an open file beneath root. kel_unescape_request_path decodes the text
 * in place and marks refused escapes with a control byte; kel_resolve_served_path refuses such
 * bytes, tidies the segments and lets openat2 do the lookup from a descriptor of root. The file's
 * type is read from the descriptor already open, so the check and later reads concern the same
 * file.
 */
#include "served_path.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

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

// The path's segments joined by '/', "." for none, or empty when one is "." or "..".
std::string relative_path(std::string_view path) {
    // "/docs//a.html" gives "docs/a.html" and "/" gives ".", which leaves the empty string free to
    // mean a refusal.
    std::string joined;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (segment.empty()) continue;
        if (segment == "." || segment == "..") return {};
        if (!joined.empty()) joined += '/';
        joined += segment;
    }
    return joined.empty() ? "." : joined;
}

// Opens path beneath the folder at, following only links that stay there.
unique_fd open_beneath(int at, const char* path) {
    open_how how{};
    // Without O_NONBLOCK, opening a FIFO that has no writer would block the thread before is_a
    // could turn it down.
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return unique_fd(static_cast<int>(::syscall(SYS_openat2, at, path, &how, sizeof how)));
}

// status is filled in even when the kind differs, and the caller relies on that to recognise a
// regular file after asking for a folder.
bool is_a(const unique_fd& fd, mode_t kind, struct stat& status) {
    return fd && ::fstat(fd.get(), &status) == 0 && (status.st_mode & S_IFMT) == kind;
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
        // in[2] is read only once in[1] is a hex digit, so a '%' at the end of the text never
        // leads past the terminator.
        const int low = high < 0 ? -1 : hex_value(in[2]);
        if (low < 0) {
            *out++ = kel_refused_escape;
            continue;
        }
        // "%41" gives 4 * 16 + 1 = 65, 'A'. The result is not decoded again: "%2541" ends as
        // "%41".
        const char decoded = static_cast<char>(high * 16 + low);
        *out++ = decoded == '/' || decoded == '\\' || decoded == '\0' ? kel_refused_escape : decoded;
        in += 2;
    }
    *out = '\0';
    return static_cast<std::size_t>(out - text);
}

kel_served_path kel_resolve_served_path(const std::string& root, std::string_view path) {
    if (path.empty() || path.front() != '/' || has_refused_byte(path)) return {};
    const std::string relative = relative_path(path);
    if (relative.empty()) return {};
    const unique_fd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return {};
    kel_served_path served{kel_served_kind::file, open_beneath(folder.get(), relative.c_str()),
                           relative == "." ? "/" : "/" + relative};
    if (is_a(served.file, S_IFDIR, served.status)) {
        // A browser resolves relative links from the last slash, so a page served at "/docs" would
        // look for its neighbours in "/".
        if (path.back() != '/') return {kel_served_kind::folder_without_slash, {}, {}};
        served.file = open_beneath(served.file.get(), "index.html");
        served.url_path += served.url_path.back() == '/' ? "index.html" : "/index.html";
    } else if (S_ISREG(served.status.st_mode)) {
        return served;
    }
    // For a folder, this call also replaces the folder's status with that of its index.html.
    if (!is_a(served.file, S_IFREG, served.status)) return {};
    return served;
}

// Tries the call itself on "/", since a kernel that refuses openat2 would otherwise show only as
// not_found for every request.
bool kel_can_resolve_served_paths() {
    const unique_fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const unique_fd itself(static_cast<int>(::syscall(SYS_openat2, folder.get(), ".", &how, sizeof how)));
    return static_cast<bool>(itself);
}
