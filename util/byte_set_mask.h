// Which bytes of a block belong to a set of byte values, as a mask with one
// bit per byte, bit i for block[i]: the step that every fast scanner of text
// takes before it looks at any byte on its own.
//
// A set known when the program is compiled is a type, which carries its
// bytes and no data: a copy of it costs nothing, and every compare is made
// against a constant.
//   kel_byte_values<'@', '#', 255>        those values
//   kel_byte_range<' '>                   every byte from 0 to ' '
//   kel_byte_range<31>::except<'\n'>      every byte from 0 to 31 but '\n'
//   a | b                                 the bytes of either set
// Values known only when the scan runs (the break bytes of an argument, a
// quote) are a kel_byte_array, compared where they are.
//
// Each block size has three forms that give the same mask: bytewise, for
// the build without SSE2 and for the tests; SSE2, sixteen bytes at a time;
// and AVX2, 32 at a time, built for every x86 processor but to be run only
// where kel_has_avx2. Code built for any processor cannot inline an AVX2
// form, and a call per block would cost what the form saves: a scan puts
// its loop in a [[gnu::target("avx2")]] [[gnu::noinline]] function of its
// own, which inlines the form, and asks kel_has_avx2 before the loop which
// version of itself to run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#include "cpu_features.h"
#define KEL_BYTE_SET_AVX2 1
#endif

// ---- The sets ----

template <unsigned char... Values>
struct kel_byte_values {
    static constexpr std::array<unsigned char, sizeof...(Values)> values{Values...};
};

// Every byte from 0 to Ceiling, but the excepted ones.
template <unsigned char Ceiling, unsigned char... Excepted>
struct kel_byte_range {
    template <unsigned char... More>
    using except = kel_byte_range<Ceiling, Excepted..., More...>;
};

template <std::size_t N>
using kel_byte_array = std::array<unsigned char, N>;

template <typename A, typename B>
struct kel_byte_union {
    A a;
    B b;
};

template <std::size_t N>
constexpr bool kel_byte_set_contains(const kel_byte_array<N>& set, unsigned char c) {
    for (const unsigned char value : set)
        if (c == value) return true;
    return false;
}

template <unsigned char... Values>
constexpr bool kel_byte_set_contains(kel_byte_values<Values...>, unsigned char c) {
    return ((c == Values) || ...);
}

template <unsigned char Ceiling, unsigned char... Excepted>
constexpr bool kel_byte_set_contains(kel_byte_range<Ceiling, Excepted...>, unsigned char c) {
    return c <= Ceiling && ((c != Excepted) && ...);
}

template <typename A, typename B>
constexpr bool kel_byte_set_contains(const kel_byte_union<A, B>& set, unsigned char c) {
    return kel_byte_set_contains(set.a, c) || kel_byte_set_contains(set.b, c);
}

template <typename>
inline constexpr bool kel_is_byte_set = false;
template <std::size_t N>
inline constexpr bool kel_is_byte_set<kel_byte_array<N>> = true;
template <unsigned char... Values>
inline constexpr bool kel_is_byte_set<kel_byte_values<Values...>> = true;
template <unsigned char Ceiling, unsigned char... Excepted>
inline constexpr bool kel_is_byte_set<kel_byte_range<Ceiling, Excepted...>> = true;
template <typename A, typename B>
inline constexpr bool kel_is_byte_set<kel_byte_union<A, B>> = true;

template <typename A, typename B>
requires(kel_is_byte_set<A>&& kel_is_byte_set<B>) constexpr kel_byte_union<A, B> operator|(const A& a, const B& b) {
    return {a, b};
}

// ---- The masks ----

// One bit per byte of a block of up to 64 bytes, in the narrowest word that
// holds them, so that the scans of 16 and 32 bytes count their bits in
// 32-bit words.
template <std::size_t Block>
using kel_block_mask = std::conditional_t<(Block > 32), std::uint64_t, std::uint32_t>;

template <std::size_t Block, typename Byte, typename Set>
constexpr kel_block_mask<Block> kel_byte_set_mask_bytewise(const Byte* block, const Set& set) {
    static_assert(sizeof(Byte) == 1 && Block <= 64);
    kel_block_mask<Block> mask = 0;
    for (std::size_t i = 0; i < Block; ++i)
        if (kel_byte_set_contains(set, static_cast<unsigned char>(block[i]))) mask |= kel_block_mask<Block>{1} << i;
    return mask;
}

#if defined(__SSE2__)

namespace kel_byte_set_detail {

// The lanes of a register are 0xFF for the bytes in the set, 0 for the rest.
// The loops over values are unrolled only after a scan has been inlined
// where it is used, so that until then, when its inlining is decided, its
// size is that of a loop.
template <std::size_t N>
[[gnu::always_inline]] inline __m128i lanes_in_16(__m128i v, const kel_byte_array<N>& set) {
    __m128i hits = _mm_setzero_si128();
#pragma GCC unroll 16
    for (const unsigned char value : set)
        hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(value))));
    return hits;
}

template <unsigned char... Values>
[[gnu::always_inline]] inline __m128i lanes_in_16(__m128i v, kel_byte_values<Values...> set) {
    return lanes_in_16(v, set.values);
}

template <unsigned char Ceiling, unsigned char... Excepted>
[[gnu::always_inline]] inline __m128i lanes_in_16(__m128i v, kel_byte_range<Ceiling, Excepted...>) {
    const __m128i up_to = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(Ceiling))), v);
    if constexpr (sizeof...(Excepted) == 0)
        return up_to;
    else
        return _mm_andnot_si128(lanes_in_16(v, kel_byte_values<Excepted...>{}), up_to);
}

template <typename A, typename B>
[[gnu::always_inline]] inline __m128i lanes_in_16(__m128i v, const kel_byte_union<A, B>& set) {
    return _mm_or_si128(lanes_in_16(v, set.a), lanes_in_16(v, set.b));
}

template <typename Byte, typename Set>
[[gnu::always_inline]] inline std::uint32_t mask_16(const Byte* p, const Set& set) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(lanes_in_16(v, set)));
}

template <std::size_t Block, typename Byte, typename Set, std::size_t... Part>
[[gnu::always_inline]] inline kel_block_mask<Block> mask_by_16(const Byte* block, const Set& set,
                                                               std::index_sequence<Part...>) {
    return (... | (kel_block_mask<Block>{mask_16(block + 16 * Part, set)} << (16 * Part)));
}

}  // namespace kel_byte_set_detail

template <std::size_t Block, typename Byte, typename Set>
[[gnu::always_inline]] inline kel_block_mask<Block> kel_byte_set_mask_sse2(const Byte* block, const Set& set) {
    static_assert(sizeof(Byte) == 1 && Block % 16 == 0 && Block <= 64);
    return kel_byte_set_detail::mask_by_16<Block>(block, set, std::make_index_sequence<Block / 16>{});
}

#endif

#if defined(KEL_BYTE_SET_AVX2)

namespace kel_byte_set_detail {

template <std::size_t N>
[[gnu::target("avx2")]] [[gnu::always_inline]] inline __m256i lanes_in_32(__m256i v, const kel_byte_array<N>& set) {
    __m256i hits = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (const unsigned char value : set)
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(value))));
    return hits;
}

template <unsigned char... Values>
[[gnu::target("avx2")]] [[gnu::always_inline]] inline __m256i lanes_in_32(__m256i v, kel_byte_values<Values...> set) {
    return lanes_in_32(v, set.values);
}

template <unsigned char Ceiling, unsigned char... Excepted>
[[gnu::target("avx2")]] [[gnu::always_inline]] inline __m256i lanes_in_32(__m256i v,
                                                                          kel_byte_range<Ceiling, Excepted...>) {
    const __m256i up_to = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(static_cast<char>(Ceiling))), v);
    if constexpr (sizeof...(Excepted) == 0)
        return up_to;
    else
        return _mm256_andnot_si256(lanes_in_32(v, kel_byte_values<Excepted...>{}), up_to);
}

template <typename A, typename B>
[[gnu::target("avx2")]] [[gnu::always_inline]] inline __m256i lanes_in_32(__m256i v, const kel_byte_union<A, B>& set) {
    return _mm256_or_si256(lanes_in_32(v, set.a), lanes_in_32(v, set.b));
}

template <typename Byte, typename Set>
[[gnu::target("avx2")]] [[gnu::always_inline]] inline std::uint32_t mask_32(const Byte* p, const Set& set) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes_in_32(v, set)));
}

template <std::size_t Block, typename Byte, typename Set, std::size_t... Part>
[[gnu::target("avx2")]] [[gnu::always_inline]] inline kel_block_mask<Block> mask_by_32(const Byte* block,
                                                                                       const Set& set,
                                                                                       std::index_sequence<Part...>) {
    return (... | (kel_block_mask<Block>{mask_32(block + 32 * Part, set)} << (32 * Part)));
}

}  // namespace kel_byte_set_detail

// Only where kel_has_avx2. Not forced inline, so that the tests can call it
// from code built for any processor.
template <std::size_t Block, typename Byte, typename Set>
[[gnu::target("avx2")]] inline kel_block_mask<Block> kel_byte_set_mask_avx2(const Byte* block, const Set& set) {
    static_assert(sizeof(Byte) == 1 && Block % 32 == 0 && Block <= 64);
    return kel_byte_set_detail::mask_by_32<Block>(block, set, std::make_index_sequence<Block / 32>{});
}

#endif

// The widest form that every processor the build runs on has.
template <std::size_t Block, typename Byte, typename Set>
[[gnu::always_inline]] inline kel_block_mask<Block> kel_byte_set_mask(const Byte* block, const Set& set) {
#if defined(__SSE2__)
    return kel_byte_set_mask_sse2<Block>(block, set);
#else
    return kel_byte_set_mask_bytewise<Block>(block, set);
#endif
}
