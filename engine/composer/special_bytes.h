// Finding, sixty-four bytes of text at a time, the bytes that can end a run
// of ordinary text: '@' (of an opening tag), '#' (of a comment line) and the
// byte 255, which stands for the end of input. Each form gives one bit per
// byte, bit i for block[i]: the widest the processor has is used, the others
// stay for processors without it and for the tests that hold them equal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_set_mask.h"

inline constexpr std::size_t KEL_SPECIAL_BLOCK = 64;

inline constexpr kel_byte_values<'@', '#', 255> kel_special_bytes{};

inline constexpr bool kel_is_special_byte(unsigned char c) { return kel_byte_set_contains(kel_special_bytes, c); }

inline std::uint64_t kel_special_byte_mask_bytewise(const unsigned char* block) {
    return kel_byte_set_mask_bytewise<KEL_SPECIAL_BLOCK>(block, kel_special_bytes);
}

#if defined(__SSE2__)
inline std::uint64_t kel_special_byte_mask_sse2(const unsigned char* block) {
    return kel_byte_set_mask_sse2<KEL_SPECIAL_BLOCK>(block, kel_special_bytes);
}
#endif

#if defined(KEL_BYTE_SET_AVX2)
#define KEL_SPECIAL_BYTES_AVX2 1

// Only where kel_has_avx2.
[[gnu::target("avx2")]] inline std::uint64_t kel_special_byte_mask_avx2(const unsigned char* block) {
    return kel_byte_set_mask_avx2<KEL_SPECIAL_BLOCK>(block, kel_special_bytes);
}
#endif

// The widest form that the build can always run.
inline std::uint64_t kel_special_byte_mask(const unsigned char* block) {
    return kel_byte_set_mask<KEL_SPECIAL_BLOCK>(block, kel_special_bytes);
}
