// Bounded copy and append of NUL-terminated byte strings.
//
// They live in a namespace because newer C libraries declare functions of
// the same names with other exception guarantees.
#pragma once

#include <cstddef>

namespace util {

// Copies src into the size-byte buffer dst, cutting it to fit and always
// closing it with a NUL when size is not 0. Returns the length of src.
std::size_t strlcpy(char* dst, const char* src, std::size_t size);

// Appends src to the string held in the size-byte buffer dst, cutting it to
// fit. Returns the length the whole string would have had, or size plus the
// length of src when dst holds no NUL within size bytes.
std::size_t strlcat(char* dst, const char* src, std::size_t size);

}  // namespace util
