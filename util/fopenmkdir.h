// Creating directory paths and output files along them.
#pragma once

#include "file_ptr.h"

// Longest path, NUL excluded, that mkdir_p and fopen_mkdir handle.
inline constexpr std::size_t KEL_PATH_LIMIT = 4095;

// Creates every directory along path with mode 0700. Returns 0 when all of
// them exist afterwards, -1 with errno telling the cause otherwise.
int mkdir_p(const char* path);

// Opens path with mode; when that fails, creates the directories above the
// file and tries once more. Returns an empty handle when the file cannot be opened.
file_ptr fopen_mkdir(const char* path, const char* mode);
