// Telling whether two paths, or two open files, are one file.
#pragma once

#include <cstdint>
#include <sys/stat.h>

// A file by its device and inode, which no two files share at one time.
struct kel_file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const kel_file_identity&, const kel_file_identity&) = default;
};

inline kel_file_identity kel_identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// True when both paths exist and name the same file (same device and inode),
// however they are spelled.
bool same_file(const char* a, const char* b);

// True when destination is an existing regular file that is source itself:
// opening it for writing would empty the source before it is read.
bool overwrites_source(const char* source, const char* destination);
