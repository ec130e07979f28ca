// Telling whether two paths name one file.
#pragma once

// True when both paths exist and name the same file (same device and inode),
// however they are spelled.
bool same_file(const char* a, const char* b);
