// Finding, sixty-four bytes of text at a time, the bytes that can end a run
// of ordinary text: '@' (of an opening tag), '#' (of a comment line) and the
// byte 255, which stands for the end of input. Each form gives one bit per
// byte, bit i for block[i]: the widest the processor has is used, the others
// stay for processors without it and for the tests that hold them equal.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>

#include "cpu_features.h"
#endif

inline constexpr std::size_t kel_special_block = 64;

inline constexpr bool kel_is_special_byte(unsigned char c) { return c == '@' || c == '#' || c == 255; }

inline std::uint64_t kel_special_byte_mask_bytewise(const unsigned char* block) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < kel_special_block; ++i)
        if (kel_is_special_byte(block[i])) mask |= std::uint64_t{1} << i;
    return mask;
}

#if defined(__SSE2__)
inline std::uint64_t kel_special_bytes_in_16(const unsigned char* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('@')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('#'))),
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(255))));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
}

inline std::uint64_t kel_special_byte_mask_sse2(const unsigned char* block) {
    return kel_special_bytes_in_16(block) | kel_special_bytes_in_16(block + 16) << 16 |
           kel_special_bytes_in_16(block + 32) << 32 | kel_special_bytes_in_16(block + 48) << 48;
}
#endif

#if defined(__x86_64__)
#define KEL_SPECIAL_BYTES_AVX2 1

[[gnu::target("avx2")]] inline std::uint64_t kel_special_bytes_in_32(const unsigned char* p) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hits = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('@')), _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('#'))),
        _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(255))));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

// Only where kel_has_avx2.
[[gnu::target("avx2")]] inline std::uint64_t kel_special_byte_mask_avx2(const unsigned char* block) {
    return kel_special_bytes_in_32(block) | kel_special_bytes_in_32(block + 32) << 32;
}

#endif

// The widest form that the build can always run.
inline std::uint64_t kel_special_byte_mask(const unsigned char* block) {
#if defined(__SSE2__)
    return kel_special_byte_mask_sse2(block);
#else
    return kel_special_byte_mask_bytewise(block);
#endif
}
