/*
 * Bounded string copy and append whose results reveal a cut: one of size or more means that src
 * did not fit.
 */
#include "strl.h"

#include <cstring>

namespace util {

std::size_t strlcpy(char* dst, const char* src, std::size_t size) {
    const std::size_t length = std::strlen(src);
    if (size == 0) return length;
    // Keeps one byte for the NUL: size 4 takes "abc" from "abcdef".
    const std::size_t copied = length < size ? length : size - 1;
    std::memcpy(dst, src, copied);
    dst[copied] = '\0';
    return length;
}

std::size_t strlcat(char* dst, const char* src, std::size_t size) {
    // Never looks beyond size bytes for the NUL.
    const std::size_t used = strnlen(dst, size);
    const std::size_t length = std::strlen(src);
    if (used == size) return size + length;
    const std::size_t room = size - used - 1;
    const std::size_t copied = length < room ? length : room;
    std::memcpy(dst + used, src, copied);
    dst[used + copied] = '\0';
    return used + length;
}

}  // namespace util
