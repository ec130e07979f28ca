// Which file of the destination directory a request's path names, if any:
// the one place that decides what the preview lets a browser read.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "unique_fd.h"

enum class kel_served_kind { file, folder_without_slash, not_found };

struct kel_served_path {
    kel_served_kind kind = kel_served_kind::not_found;
    unique_fd file;         // the regular file, open for reading, for kel_served_kind::file
    std::string url_path;   // its path under root, from its "/", as "/docs/index.html"
    struct stat status {};  // the open file's
};

// The byte a request path's percent-escape of a slash, a backslash or NUL
// is turned into: a control byte, which kel_resolve_served_path refuses, so
// that an escape can never make a separator that the path did not show.
constexpr char kel_refused_escape = '\x01';

// Decodes the percent-escapes of text in place and returns its new length;
// an escape of '/', '\\' or NUL, and a malformed escape, become
// kel_refused_escape.
std::size_t kel_unescape_request_path(char* text);

// The file that the decoded path names under root (a directory), opened:
// a folder's index.html, never a listing, and nothing (not_found) for a
// path with "." or ".." as a segment, a control byte or a backslash, a file
// that is not there or not a regular file, or a symlink that leads out of
// root or is absolute. The kernel resolves the path beneath root in the
// one call that opens it (openat2 with RESOLVE_BENEATH), so that no
// folder or link changed in between can lead the open elsewhere.
kel_served_path kel_resolve_served_path(const std::string& root, std::string_view path);

// False, with errno, when the system cannot open beneath a folder that way
// (openat2 came with Linux 5.6).
bool kel_can_resolve_served_paths();
