// Which file of the destination directory a request's path names, if any:
// the one place that decides what the preview lets a browser read.
#pragma once

#include <string>
#include <string_view>

enum class kel_served_kind { file, folder_without_slash, not_found };

struct kel_served_path {
    kel_served_kind kind = kel_served_kind::not_found;
    std::string file;      // the file's path, with no symlink in it, for kel_served_kind::file
    std::string url_path;  // the same path under root, from its "/", as "/docs/index.html"
};

// The byte a request path's percent-escape of a slash, a backslash or NUL
// is turned into: a control byte, which kel_resolve_served_path refuses, so
// that an escape can never make a separator that the path did not show.
constexpr char kel_refused_escape = '\x01';

// Decodes the percent-escapes of text in place and returns its new length;
// an escape of '/', '\\' or NUL, and a malformed escape, become
// kel_refused_escape.
std::size_t kel_unescape_request_path(char* text);

// The file that the decoded path names under root (a directory): a
// folder's index.html, never a listing, and nothing (not_found) for a path
// with "." or ".." as a segment, a control byte or a backslash, a file that
// is not there or not a regular file, or a symlink that leads out of root.
kel_served_path kel_resolve_served_path(const std::string& root, std::string_view path);
