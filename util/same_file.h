// Telling whether two paths name one file.
#pragma once

// True when both paths exist and name the same file (same device and inode),
// however they are spelled.
bool same_file(const char* a, const char* b);

// True when destination is an existing regular file that is source itself:
// opening it for writing would empty the source before it is read.
bool overwrites_source(const char* source, const char* destination);
