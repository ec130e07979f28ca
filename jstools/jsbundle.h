// The JavaScript bundler: every file of one directory that carries an
// extension, in name order, into one bundle.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A part path is built in a 255-byte buffer, NUL included.
inline constexpr std::size_t KEL_PART_PATH_LIMIT = 254;

// True when the entry name goes into a bundle for extension: it is neither
// "." nor "..", and its part from the last "." on equals extension byte for
// byte. A name without a "." has no extension.
bool is_bundled_name(std::string_view name, std::string_view extension);

// The names in source_dir that is_bundled_name selects, in ascending byte
// order. Returns false, with errno telling the cause, when the directory
// cannot be listed.
bool list_bundled_names(const char* source_dir, std::string_view extension, std::vector<std::string>& names);

// Writes the bundle of source_dir's files with extension to bundle_path,
// creating the bundle's missing directories. Progress and every failure go
// to standard error. Returns 0 after a complete bundle, 1 when anything was
// left out or could not be written.
int bundle_js(const char* bundle_path, const char* source_dir, const char* extension);
