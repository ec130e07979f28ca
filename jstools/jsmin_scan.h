// Finding where a run of plain or of white bytes ends, and the masks of a
// 64-byte span, sixteen or 32 bytes at a time where the processor allows it.
// Every version is kept so that the tests can hold the wide ones against the
// byte-by-byte one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "jsmin_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#include "cpu_features.h"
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
        constexpr std::uint8_t every_quote =
            jsmin_bytes::ends_single_quoted | jsmin_bytes::ends_double_quoted | jsmin_bytes::ends_back_quoted;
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

#if defined(__SSE2__)

inline __m128i load16(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline __m128i bytes_of(char c) {
    return _mm_set1_epi8(c);
}

// A bit for each of the sixteen bytes that is not plain: at or below a
// space, a "/" or a quote.
inline unsigned not_plain_mask(__m128i v) {
    const __m128i above_space = _mm_cmpeq_epi8(_mm_max_epu8(v, bytes_of(' ' + 1)), v);
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of('/')), _mm_cmpeq_epi8(v, bytes_of('\''))),
        _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of('"')), _mm_cmpeq_epi8(v, bytes_of('`'))));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(special, above_space))) ^ 0xFFFFu;
}

template <typename Byte>
[[gnu::always_inline]] inline std::size_t plain_run_wide(const Byte* p, const Byte* end) {
    const std::size_t available = static_cast<std::size_t>(end - p);
    std::size_t n = 0;
    for (;;) {
        const unsigned stops = not_plain_mask(load16(p + n));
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
        const __m128i v = load16(p + n);
        const unsigned white = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, bytes_of(' ')), v)));
        const unsigned lines = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, bytes_of('\n')), _mm_cmpeq_epi8(v, bytes_of('\r')))));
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
    window_bits w{0, 0};
    for (int half = 0; half < 2; ++half) {
        const __m128i v = load16(p + 16 * half);
        const __m128i white = _mm_cmpeq_epi8(_mm_min_epu8(v, bytes_of(' ')), v);
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of('/')), _mm_cmpeq_epi8(v, bytes_of('\''))),
            _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of('"')), _mm_cmpeq_epi8(v, bytes_of('`'))));
        const int shift = 16 * half;
        w.white |= static_cast<std::uint32_t>(_mm_movemask_epi8(white)) << shift;
        w.not_plain |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(white, special))) << shift;
    }
    return w;
}

template <typename Byte>
[[gnu::always_inline]] inline span_bits span_bits_wide(const Byte* p) {
    span_bits s{0, 0, 0, 0};
    for (std::size_t quarter = 0; quarter < span / 16; ++quarter) {
        const __m128i v = load16(p + 16 * quarter);
        const __m128i white = _mm_cmpeq_epi8(_mm_min_epu8(v, bytes_of(' ')), v);
        const __m128i lines = _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of('\n')), _mm_cmpeq_epi8(v, bytes_of('\r')));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of('/')), _mm_cmpeq_epi8(v, bytes_of('\''))),
            _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of('"')), _mm_cmpeq_epi8(v, bytes_of('`'))));
        const auto bits = [&](__m128i m) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * quarter);
        };
        s.white |= bits(white);
        s.line_end |= bits(lines);
        s.special |= bits(special);
        const __m128i changed = _mm_andnot_si128(_mm_cmpeq_epi8(v, bytes_of('\n')),
                                                 _mm_cmpeq_epi8(_mm_min_epu8(v, bytes_of(' ' - 1)), v));
        s.breaks |= bits(_mm_or_si128(changed, _mm_cmpeq_epi8(v, bytes_of('\\'))));
    }
    return s;
}

#if defined(JSMIN_SCAN_AVX2)

// The span masks from two table lookups per byte, one by each half: a bit
// of the tables' AND is one rectangle of high and low halves, and a class
// is the union of a few of them.
namespace nibbles {

enum : std::uint8_t {
    control = 1 << 0,          // 0x00 to 0x1F
    space = 1 << 1,            // 0x20
    line_end = 1 << 2,         // 0x0A and 0x0D
    high_control = 1 << 3,     // 0x10 to 0x1F
    low_control = 1 << 4,      // 0x00 to 0x0F but 0x0A
    backslash = 1 << 5,        // 0x5C
    quote_or_slash = 1 << 6,   // 0x22, 0x27 and 0x2F
    back_quote = 1 << 7,       // 0x60
};

constexpr std::uint8_t of_high(int h) {
    return h == 0 ? control | line_end | low_control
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
    constexpr std::uint8_t every_quote =
        jsmin_bytes::ends_single_quoted | jsmin_bytes::ends_double_quoted | jsmin_bytes::ends_back_quoted;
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
        const __m256i r =
            _mm256_and_si256(_mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low_half)),
                             _mm256_shuffle_epi8(low_table, _mm256_and_si256(v, low_half)));
        // Bit 7 of each byte then holds a special class, bit 1 a white one.
        const __m256i paired = _mm256_or_si256(r, _mm256_add_epi8(r, r));
        // Any of the three classes of a break carries into bit 7.
        const __m256i breaks = _mm256_add_epi8(
            _mm256_and_si256(r, _mm256_set1_epi8(nibbles::high_control | nibbles::low_control | nibbles::backslash)),
            _mm256_set1_epi8(0x78));
        const int shift = static_cast<int>(32 * half);
        s.white |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(paired, 6)))} << shift;
        s.line_end |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(r, 5)))} << shift;
        s.special |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(paired))} << shift;
        s.breaks |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(breaks))} << shift;
    }
    return s;
}

#endif

template <typename Byte>
std::size_t quoted_run_wide(const Byte* p, const Byte* end, int quote) {
    const std::size_t available = static_cast<std::size_t>(end - p);
    const __m128i quote_bytes = bytes_of(static_cast<char>(quote));
    std::size_t n = 0;
    for (;;) {
        const __m128i v = load16(p + n);
        // Below a space and not a newline: get changes it.
        const __m128i changed = _mm_andnot_si128(_mm_cmpeq_epi8(v, bytes_of('\n')),
                                                 _mm_cmpeq_epi8(_mm_min_epu8(v, bytes_of(' ' - 1)), v));
        const __m128i stops = _mm_or_si128(changed, _mm_or_si128(_mm_cmpeq_epi8(v, quote_bytes), _mm_cmpeq_epi8(v, bytes_of('\\'))));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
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
std::size_t quoted_run(const Byte* p, const Byte* end, int quote) {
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
