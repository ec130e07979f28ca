// Finding where a run of plain or of white bytes ends, and the masks of a
// 64-byte span, sixteen or 32 bytes at a time where the processor allows it.
// Every version is kept so that the tests can hold the wide ones against the
// byte-by-byte one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "byte_set_mask.h"
#include "jsmin_bytes.h"

#if defined(KEL_BYTE_SET_AVX2)
#define JSMIN_SCAN_AVX2 1
#endif

namespace jsmin_scan {

// The wide versions read up to this many bytes past the end they are given;
// the buffers they scan carry that much room.
inline constexpr std::size_t overread = 16;

struct white_run {
    std::size_t length;
    bool line_end;  // one of its bytes is one that get turns into a newline
};

template <typename Byte>
std::size_t plain_run_bytewise(const Byte* p, const Byte* end) {
    const Byte* q = p;
    while (q != end && (jsmin_bytes::bits[*q] & jsmin_bytes::plain) != 0) ++q;
    return static_cast<std::size_t>(q - p);
}

template <typename Byte>
white_run white_run_bytewise(const Byte* p, const Byte* end) {
    const Byte* q = p;
    bool line_end = false;
    for (; q != end && (jsmin_bytes::bits[*q] & jsmin_bytes::white) != 0; ++q)
        line_end |= (jsmin_bytes::bits[*q] & jsmin_bytes::line_end) != 0;
    return {static_cast<std::size_t>(q - p), line_end};
}

// Bits for the window of 32 bytes at p, the lowest for p[0].
struct window_bits {
    std::uint32_t white;      // get gives a space or a newline
    std::uint32_t not_plain;  // white, "/" or a quote
};

inline constexpr std::size_t window = 32;

template <typename Byte>
window_bits window_bits_bytewise(const Byte* p) {
    window_bits w{0, 0};
    for (std::size_t i = 0; i < window; ++i) {
        const std::uint8_t b = jsmin_bytes::bits[p[i]];
        const std::uint32_t bit = std::uint32_t{1} << i;
        if ((b & jsmin_bytes::white) != 0) w.white |= bit;
        if ((b & jsmin_bytes::plain) == 0) w.not_plain |= bit;
    }
    return w;
}

// Bits for the span of 64 bytes at p, the lowest for p[0]: enough to take
// every turn between two plain tokens without looking at a byte again.
struct span_bits {
    std::uint64_t white;     // get gives a space or a newline
    std::uint64_t line_end;  // get gives a newline
    std::uint64_t special;   // a "/" or a quote
    std::uint64_t breaks;    // a backslash, or a byte that get changes
};

inline constexpr std::size_t span = 64;

template <typename Byte>
span_bits span_bits_bytewise(const Byte* p) {
    span_bits s{0, 0, 0, 0};
    for (std::size_t i = 0; i < span; ++i) {
        const std::uint8_t b = jsmin_bytes::bits[p[i]];
        const std::uint64_t bit = std::uint64_t{1} << i;
        if ((b & jsmin_bytes::white) != 0) s.white |= bit;
        if ((b & jsmin_bytes::line_end) != 0) s.line_end |= bit;
        if ((b & (jsmin_bytes::white | jsmin_bytes::plain)) == 0) s.special |= bit;
        constexpr std::uint8_t every_quote = jsmin_bytes::ends_single_quoted | jsmin_bytes::ends_double_quoted |
                                             jsmin_bytes::ends_back_quoted;
        if ((b & every_quote) == every_quote) s.breaks |= bit;
    }
    return s;
}

// The bytes of a literal in quote up to the first that could end it,
// escape the next one or be changed by get.
template <typename Byte>
std::size_t quoted_run_bytewise(const Byte* p, const Byte* end, int quote) {
    const std::uint8_t stop = jsmin_bytes::ends_quoted(quote);
    const Byte* q = p;
    while (q != end && (jsmin_bytes::bits[*q] & stop) == 0) ++q;
    return static_cast<std::size_t>(q - p);
}

// The classes of bytes the wide versions look for, by value.
inline constexpr kel_byte_range<' '> white_bytes{};
inline constexpr kel_byte_values<'\n', '\r'> line_end_bytes{};
inline constexpr kel_byte_values<'/', '\'', '"', '`'> special_bytes{};
inline constexpr auto not_plain_bytes = white_bytes | special_bytes;
// Below a space and not a newline: get changes it.
inline constexpr kel_byte_range<' ' - 1>::except<'\n'> changed_bytes{};
inline constexpr auto break_bytes = changed_bytes | kel_byte_values<'\\'>{};

// The bytes that end a literal in quote, escape the next one or are changed by get.
constexpr auto quoted_stops(int quote) { return break_bytes | kel_byte_array<1>{static_cast<unsigned char>(quote)}; }

// They agree with the byte classes that the byte-by-byte versions use.
constexpr bool byte_sets_give_the_classes() {
    constexpr std::uint8_t every_quote = jsmin_bytes::ends_single_quoted | jsmin_bytes::ends_double_quoted |
                                         jsmin_bytes::ends_back_quoted;
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        const std::uint8_t b = jsmin_bytes::bits[c];
        if (kel_byte_set_contains(white_bytes, byte) != ((b & jsmin_bytes::white) != 0)) return false;
        if (kel_byte_set_contains(line_end_bytes, byte) != ((b & jsmin_bytes::line_end) != 0)) return false;
        if (kel_byte_set_contains(special_bytes, byte) != ((b & (jsmin_bytes::white | jsmin_bytes::plain)) == 0))
            return false;
        if (kel_byte_set_contains(not_plain_bytes, byte) != ((b & jsmin_bytes::plain) == 0)) return false;
        if (kel_byte_set_contains(break_bytes, byte) != ((b & every_quote) == every_quote)) return false;
        for (const int quote : {'\'', '"', '`'})
            if (kel_byte_set_contains(quoted_stops(quote), byte) != ((b & jsmin_bytes::ends_quoted(quote)) != 0))
                return false;
    }
    return true;
}
static_assert(byte_sets_give_the_classes());

#if defined(__SSE2__)

template <typename Byte>
[[gnu::always_inline]] inline std::size_t plain_run_wide(const Byte* p, const Byte* end) {
    const std::size_t available = static_cast<std::size_t>(end - p);
    std::size_t n = 0;
    for (;;) {
        const unsigned stops = kel_byte_set_mask_sse2<16>(p + n, not_plain_bytes);
        if (stops != 0) {
            n += static_cast<std::size_t>(__builtin_ctz(stops));
            break;
        }
        n += 16;
        if (n >= available) break;
    }
    return n < available ? n : available;
}

template <typename Byte>
[[gnu::always_inline]] inline white_run white_run_wide(const Byte* p, const Byte* end) {
    const std::size_t available = static_cast<std::size_t>(end - p);
    std::size_t n = 0;
    unsigned line_ends = 0;
    for (;;) {
        const unsigned white = kel_byte_set_mask_sse2<16>(p + n, white_bytes);
        const unsigned lines = kel_byte_set_mask_sse2<16>(p + n, line_end_bytes);
        const unsigned stops = white ^ 0xFFFFu;
        const std::size_t in_chunk = stops != 0 ? static_cast<std::size_t>(__builtin_ctz(stops)) : 16;
        const std::size_t left = available > n ? available - n : 0;
        const std::size_t counted = in_chunk < left ? in_chunk : left;
        line_ends |= lines & ((1u << counted) - 1u);
        n += counted;
        if (in_chunk < 16 || n >= available) break;
    }
    return {n, line_ends != 0};
}

template <typename Byte>
[[gnu::always_inline]] inline window_bits window_bits_wide(const Byte* p) {
    return {kel_byte_set_mask_sse2<window>(p, white_bytes), kel_byte_set_mask_sse2<window>(p, not_plain_bytes)};
}

template <typename Byte>
[[gnu::always_inline]] inline span_bits span_bits_wide(const Byte* p) {
    return {kel_byte_set_mask_sse2<span>(p, white_bytes), kel_byte_set_mask_sse2<span>(p, line_end_bytes),
            kel_byte_set_mask_sse2<span>(p, special_bytes), kel_byte_set_mask_sse2<span>(p, break_bytes)};
}

#if defined(JSMIN_SCAN_AVX2)

// The span masks from two table lookups per byte, one by each half: a bit
// of the tables' AND is one rectangle of high and low halves, and a class
// is the union of a few of them.
namespace nibbles {

enum : std::uint8_t {
    control = 1 << 0,         // 0x00 to 0x1F
    space = 1 << 1,           // 0x20
    line_end = 1 << 2,        // 0x0A and 0x0D
    high_control = 1 << 3,    // 0x10 to 0x1F
    low_control = 1 << 4,     // 0x00 to 0x0F but 0x0A
    backslash = 1 << 5,       // 0x5C
    quote_or_slash = 1 << 6,  // 0x22, 0x27 and 0x2F
    back_quote = 1 << 7,      // 0x60
};

constexpr std::uint8_t of_high(int h) {
    return h == 0   ? control | line_end | low_control
           : h == 1 ? control | high_control
           : h == 2 ? space | quote_or_slash
           : h == 5 ? backslash
           : h == 6 ? back_quote
                    : 0;
}

constexpr std::uint8_t of_low(int l) {
    std::uint8_t bits = control | high_control;
    if (l != 0xA) bits |= low_control;
    if (l == 0) bits |= space | back_quote;
    if (l == 0xA || l == 0xD) bits |= line_end;
    if (l == 0xC) bits |= backslash;
    if (l == 0x2 || l == 0x7 || l == 0xF) bits |= quote_or_slash;
    return bits;
}

inline constexpr std::array<std::uint8_t, 16> high_table = jsmin_bytes::byte_table<16>(of_high);

inline constexpr std::array<std::uint8_t, 16> low_table = jsmin_bytes::byte_table<16>(of_low);

// Every byte's lookups give the classes of the byte-by-byte masks.
constexpr bool tables_give_the_classes() {
    constexpr std::uint8_t every_quote = jsmin_bytes::ends_single_quoted | jsmin_bytes::ends_double_quoted |
                                         jsmin_bytes::ends_back_quoted;
    for (int c = 0; c < 256; ++c) {
        const std::uint8_t r = high_table[c >> 4] & low_table[c & 15];
        const std::uint8_t b = jsmin_bytes::bits[c];
        if (((r & (control | space)) != 0) != ((b & jsmin_bytes::white) != 0)) return false;
        if (((r & line_end) != 0) != ((b & jsmin_bytes::line_end) != 0)) return false;
        if (((r & (quote_or_slash | back_quote)) != 0) != ((b & (jsmin_bytes::white | jsmin_bytes::plain)) == 0))
            return false;
        if (((r & (high_control | low_control | backslash)) != 0) != ((b & every_quote) == every_quote)) return false;
    }
    return true;
}
static_assert(tables_give_the_classes());

}  // namespace nibbles

// The same masks 32 bytes at a time, for processors that have AVX2; the
// callers ask kel_has_avx2 first.
template <typename Byte>
[[gnu::target("avx2")]] [[gnu::noinline]] span_bits span_bits_avx2(const Byte* p) {
    const __m256i high_table =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles::high_table.data())));
    const __m256i low_table =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles::low_table.data())));
    const __m256i low_half = _mm256_set1_epi8(0x0F);
    span_bits s{0, 0, 0, 0};
    for (std::size_t half = 0; half < span / 32; ++half) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
        const __m256i r = _mm256_and_si256(
            _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low_half)),
            _mm256_shuffle_epi8(low_table, _mm256_and_si256(v, low_half)));
        // Bit 7 of each byte then holds a special class, bit 1 a white one.
        const __m256i paired = _mm256_or_si256(r, _mm256_add_epi8(r, r));
        // Any of the three classes of a break carries into bit 7.
        const __m256i breaks = _mm256_add_epi8(
            _mm256_and_si256(r, _mm256_set1_epi8(nibbles::high_control | nibbles::low_control | nibbles::backslash)),
            _mm256_set1_epi8(0x78));
        const int shift = static_cast<int>(32 * half);
        s.white |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(paired, 6)))}
                   << shift;
        s.line_end |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(r, 5)))} << shift;
        s.special |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(paired))} << shift;
        s.breaks |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(breaks))} << shift;
    }
    return s;
}

#endif

template <typename Byte>
[[gnu::always_inline]] inline std::size_t quoted_run_wide(const Byte* p, const Byte* end, int quote) {
    const std::size_t available = static_cast<std::size_t>(end - p);
    const auto stops = quoted_stops(quote);
    std::size_t n = 0;
    for (;;) {
        const unsigned mask = kel_byte_set_mask_sse2<16>(p + n, stops);
        if (mask != 0) {
            n += static_cast<std::size_t>(__builtin_ctz(mask));
            break;
        }
        n += 16;
        if (n >= available) break;
    }
    return n < available ? n : available;
}

template <typename Byte>
[[gnu::always_inline]] inline std::size_t quoted_run(const Byte* p, const Byte* end, int quote) {
    return quoted_run_wide(p, end, quote);
}

template <typename Byte>
[[gnu::always_inline]] inline window_bits window_bits_at(const Byte* p) {
    return window_bits_wide(p);
}

template <typename Byte>
[[gnu::always_inline]] inline span_bits span_bits_at(const Byte* p) {
#if defined(JSMIN_SCAN_AVX2)
    if (kel_has_avx2) return span_bits_avx2(p);
#endif
    return span_bits_wide(p);
}

template <typename Byte>
[[gnu::always_inline]] inline std::size_t plain_run(const Byte* p, const Byte* end) {
    return plain_run_wide(p, end);
}

template <typename Byte>
[[gnu::always_inline]] inline white_run white_run_at(const Byte* p, const Byte* end) {
    return white_run_wide(p, end);
}

#else

template <typename Byte>
std::size_t quoted_run(const Byte* p, const Byte* end, int quote) {
    return quoted_run_bytewise(p, end, quote);
}

template <typename Byte>
window_bits window_bits_at(const Byte* p) {
    return window_bits_bytewise(p);
}

template <typename Byte>
span_bits span_bits_at(const Byte* p) {
    return span_bits_bytewise(p);
}

template <typename Byte>
std::size_t plain_run(const Byte* p, const Byte* end) {
    return plain_run_bytewise(p, end);
}

template <typename Byte>
white_run white_run_at(const Byte* p, const Byte* end) {
    return white_run_bytewise(p, end);
}

#endif

}  // namespace jsmin_scan
