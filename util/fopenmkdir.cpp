/*
 * Opens files whose directories may not exist yet. fopen_mkdir tries a plain open first, and only
 * when that fails cuts the path at its last slash, has mkdir_p create what lies above, and opens
 * again.
 */
#include "fopenmkdir.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

using path_buffer = std::array<char, KEL_PATH_LIMIT + 1>;

// A directory that is already there counts as made, also when another process has just created it.
bool make_directory(const char* path) { return ::mkdir(path, 0700) == 0 || errno == EEXIST; }

}  // namespace

int mkdir_p(const char* path) {
    errno = 0;
    const std::size_t length = std::strlen(path);
    if (length > KEL_PATH_LIMIT) {
        errno = ENAMETOOLONG;
        return -1;
    }
    path_buffer copy;
    std::memcpy(copy.data(), path, length + 1);
    // The first character is skipped so that a leading '/' never asks for the empty path.
    for (std::size_t i = 1; i < length; ++i) {
        if (copy[i] != '/') continue;
        // Ends the string at this slash for one call, then puts it back: "a/b/c" makes "a", then
        // "a/b", and the call after the loop makes "a/b/c".
        copy[i] = '\0';
        const bool made = make_directory(copy.data());
        copy[i] = '/';
        if (!made) return -1;
    }
    return make_directory(copy.data()) ? 0 : -1;
}

file_ptr fopen_mkdir(const char* path, const char* mode) {
    if (file_ptr f{std::fopen(path, mode)}) return f;
    const std::size_t length = std::strlen(path);
    if (length > KEL_PATH_LIMIT) return {};
    path_buffer copy;
    std::memcpy(copy.data(), path, length + 1);
    char* last_slash = std::strrchr(copy.data(), '/');
    if (last_slash == nullptr) {
        std::fputs("[fopenmkdir] filename contains no slash.\n", stdout);
        return {};
    }
    *last_slash = '\0';
    if (mkdir_p(copy.data()) != 0) return {};
    return file_ptr{std::fopen(path, mode)};
}
