// The fast turns: stretches of the main loop's turns whose outcome the
// action table fixes in advance, taken in bulk. They only look at bytes
// already in the buffer and stop before anything that needs more (a "/"
// that starts no comment they can see the end of, a literal that is not
// simple, the end of the buffer), so a refill, a regular expression or a
// comment that runs on past what they see always falls to the ordinary
// turns.
#include <array>
#include <cstring>
#include <optional>

#include "jsmin_machine.h"

namespace jsmin_machine {

using namespace jsmin_bytes;

namespace {

// What a stretch of turns whose B values are all white does to A. It depends
// only on A's class and on whether one of those B is a newline: white A
// becomes a newline if anything was one, and a space otherwise; an
// identifier character is written and gives way the same way; a character
// that keeps a newline after it is written and gives way to the newline
// only if there is one; anything else waits for the next significant B.
struct white_effect {
    bool writes_a;
    int becomes;  // the new A, or -1 when A stays
};

constexpr white_effect white_effect_of(action_class a, bool newline) {
    switch (a) {
    case space_class: return {false, newline ? '\n' : ' '};
    case newline_class: return {false, '\n'};
    case identifier_class: return {true, newline ? '\n' : ' '};
    case keeps_both_class:
    case keeps_after_class: return newline ? white_effect{true, '\n'} : white_effect{false, -1};
    default: return {false, -1};
    }
}

inline constexpr std::array<std::array<white_effect, 2>, action_class_count> white_effects = [] {
    std::array<std::array<white_effect, 2>, action_class_count> table{};
    for (int a = 0; a < action_class_count; ++a)
        for (int newline = 0; newline < 2; ++newline)
            table[a][newline] = white_effect_of(static_cast<action_class>(a), newline != 0);
    return table;
}();

// The table above against the turns themselves, for every class and every
// sequence of up to eight white B values.
constexpr bool white_effects_follow_the_turns() {
    for (int cls = 0; cls < action_class_count; ++cls) {
        if (cls == other_class) continue;  // its example below stands for the end of input too
        for (int length = 1; length <= 8; ++length) {
            for (int pattern = 0; pattern < (1 << length); ++pattern) {
                int a = class_example[cls];
                bool written = false;
                bool newline = false;
                for (int i = 0; i < length; ++i) {
                    const int b = (pattern >> i) & 1 ? '\n' : ' ';
                    newline |= b == '\n';
                    switch (choose_action(a, b)) {
                    case 1:
                        if (written) return false;  // at most one write
                        written = true;
                        a = b;
                        break;
                    case 2: a = b; break;
                    }
                }
                const white_effect e = white_effects[cls][newline];
                if (e.writes_a != written || (e.becomes < 0 ? class_example[cls] : e.becomes) != a) return false;
            }
        }
    }
    return true;
}
static_assert(white_effects_follow_the_turns());

// With A significant and B plain the action is always 1, so a plain run
// only ever writes.
constexpr bool significant_before_plain_writes() {
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            if (a != ' ' && a != '\n' && (bits[b] & plain) != 0 && choose_action(a, b) != 1) return false;
    return true;
}
static_assert(significant_before_plain_writes());

// Takes the stretch of white-B turns: writes A if they do, returns the new A.
// Always stores a byte, and counts it only when it is written.
inline int after_white(int a, bool newline, byte*& out) {
    const white_effect e = white_effects[classes[a + 1]][newline];
    *out = static_cast<byte>(a);
    out += e.writes_a;
    return e.becomes < 0 ? a : e.becomes;
}

// From one significant character to the next across white: the stretch
// of white-B turns and then the turn that brings the next one, c, into B.
// At most two bytes come out: A, and then the white that A gave way to or,
// when A waited and both are operators, the white just before c.
struct separator {
    bool writes_a;
    bool writes_white;
    bool a_waits;
    int white;  // the white A gave way to
};

inline constexpr std::array<std::array<std::array<separator, action_class_count>, 2>, action_class_count> separators =
    [] {
        std::array<std::array<std::array<separator, action_class_count>, 2>, action_class_count> table{};
        for (int a = 0; a < action_class_count; ++a) {
            for (int newline = 0; newline < 2; ++newline) {
                for (int c = 0; c < action_class_count; ++c) {
                    const white_effect e = white_effects[a][newline];
                    const bool waits = e.becomes < 0;
                    const int new_a = waits ? class_example[a] : e.becomes;
                    const bool step_writes = choose_action(new_a, class_example[c]) == 1;
                    table[a][newline][c] = {e.writes_a || (waits && step_writes), !waits && step_writes, waits,
                                            waits ? ' ' : e.becomes};
                }
            }
        }
        return table;
    }();

// With A significant and the byte after a white run plain, A is always
// written by the time that byte comes into B.
constexpr bool significant_a_is_written_across_white() {
    for (int a = identifier_class; a < action_class_count; ++a)
        for (int newline = 0; newline < 2; ++newline)
            for (int c = identifier_class; c < action_class_count; ++c)
                if (!separators[a][newline][c].writes_a) return false;
    return true;
}
static_assert(significant_a_is_written_across_white());

// A byte's class for the gaps below, doubled, plus one for an operator.
inline constexpr std::array<std::uint8_t, 256> gap_classes =
    byte_table<256>([](int c) { return classes[static_cast<std::size_t>(c) + 1] * 2 + (is_operator(c) ? 1 : 0); });

inline constexpr int gap_class_count = action_class_count * 2;

// Stands in a gap for the last white byte of the run: the operator space.
inline constexpr std::uint8_t last_white = 1;

// What a white run between a significant A and a plain byte c leaves
// between them: nothing, a space, a newline, or last_white. Indexed by A's
// gap class, whether the run holds a newline, and c's gap class.
inline constexpr std::size_t gap_table_size = gap_class_count * 2 * gap_class_count;
inline constexpr std::array<std::uint8_t, gap_table_size> gaps = [] {
    std::array<std::uint8_t, gap_table_size> table{};
    for (int a = 0; a < gap_class_count; ++a) {
        for (int newline = 0; newline < 2; ++newline) {
            for (int c = 0; c < gap_class_count; ++c) {
                const separator& sep = separators[a / 2][newline][c / 2];
                const bool operator_space = sep.a_waits && a % 2 == 1 && c % 2 == 1;
                const int gap = operator_space ? last_white : sep.writes_white ? sep.white : 0;
                table[(a * 2 + newline) * gap_class_count + c] = static_cast<std::uint8_t>(gap);
            }
        }
    }
    return table;
}();

// Each white run of a span ends where a token starts; this marks the token
// starts whose run holds a byte that get turns into a newline. Adding a
// run's first bit carries through its bytes up to the first newline byte or,
// when there is none, into the token start.
inline std::uint64_t starts_after_line_ends(const jsmin_scan::span_bits& m, std::uint64_t token_starts) {
    const std::uint64_t spaces = m.white & ~m.line_end;
    const std::uint64_t run_starts = m.white & ~(m.white << 1);
    return token_starts & ~(spaces + (run_starts & spaces));
}

// The bits from first to last, both included.
inline std::uint64_t bits_from_to(unsigned first, unsigned last) {
    return (~std::uint64_t{0} >> (63 - last)) & (~std::uint64_t{0} << first);
}

// Where the special byte at open is taken in with the ones after it: the
// last byte it takes, or open when the span's turns must stop there.
//
// A literal that closes inside the span with nothing between its quotes
// that get would change or a backslash would escape is copied as it stands,
// and its quotes act as the same class of byte on either side: it becomes
// part of the tokens around it, none of its bytes white. A comment reads as
// one white byte, a newline for a line comment and a space for a block
// comment: its bytes become white, and only a line comment's last one a
// newline byte.
inline unsigned take_special(const byte* at, unsigned open, std::uint64_t specials, jsmin_scan::span_bits& m) {
    const byte first = at[open];
    std::uint64_t after = specials & ~bits_from_to(0, open);
    if (first != '/') {
        while (after != 0 && at[__builtin_ctzll(after)] != first) after &= after - 1;
        if (after == 0) return open;
        const unsigned close = static_cast<unsigned>(__builtin_ctzll(after));
        if (close == open + 1) return close;
        if ((m.breaks & bits_from_to(open + 1, close - 1)) != 0) return open;
        m.white &= ~bits_from_to(open + 1, close - 1);
        return close;
    }
    if (open + 1 >= jsmin_scan::span) return open;
    if (at[open + 1] == '/') {
        const std::uint64_t line_ends = m.line_end & ~bits_from_to(0, open);
        if (line_ends == 0) return open;
        const unsigned end = static_cast<unsigned>(__builtin_ctzll(line_ends));
        m.white |= bits_from_to(open, end);
        return end;
    }
    if (at[open + 1] != '*' || open + 2 >= jsmin_scan::span) return open;
    after &= ~bits_from_to(0, open + 2);
    const auto closes = [at](unsigned k) { return at[k] == '/' && at[k - 1] == '*'; };
    while (after != 0 && !closes(static_cast<unsigned>(__builtin_ctzll(after)))) after &= after - 1;
    if (after == 0) return open;
    const unsigned close = static_cast<unsigned>(__builtin_ctzll(after));
    m.white |= bits_from_to(open, close);
    m.line_end &= ~bits_from_to(open, close);
    return close;
}

// Takes in the span's simple literals and its comments, in order; returns
// where the first special byte left stands, or the span's length.
inline unsigned take_specials(const byte* at, jsmin_scan::span_bits& m) {
    std::uint64_t specials = m.special;
    while (specials != 0) {
        const unsigned open = static_cast<unsigned>(__builtin_ctzll(specials));
        const unsigned last = take_special(at, open, specials, m);
        if (last == open) return open;
        specials &= ~bits_from_to(0, last);
    }
    return jsmin_scan::span;
}

// A token of up to 64 bytes: both buffers have the room for whole moves, and
// most tokens need no more than the first two.
inline void copy_token(byte* out, const byte* token, std::size_t n) {
    std::memcpy(out, token, token_copy);
    for (std::size_t i = token_copy; i < n; i += 16) std::memcpy(out + i, token + i, 16);
}

}  // namespace

// the_b white and the bytes w1 ... wm next in the buffer white too, but
// what follows them not yet at hand: the turns with B = the_b, w1 ... w(m-1)
// are taken, and B becomes wm.
void minifier::skip_white_run() {
    const std::size_t m = jsmin_scan::white_run_at(in_pos_, in_end_).length;
    if (m == 0) return;
    const bool newline = the_b == '\n' || jsmin_scan::white_run_bytewise(in_pos_, in_pos_ + (m - 1)).line_end;
    reserve(1);
    the_a = after_white(the_a, newline, out_pos_);
    the_y = m >= 2 ? mapped_bytes[in_pos_[m - 2]] : the_b;
    the_b = mapped_bytes[in_pos_[m - 1]];
    the_x = the_b;
    in_pos_ += m;
}

namespace {

// What lies at p: a white run, then c, which may start a plain token, and
// then t, the byte after the token.
struct stretch {
    std::size_t white;
    std::size_t token;
    bool goes_on;  // t is white or a quote, so the turns can go on
};

// Stretches longer than a window, and those near the end of the buffer.
[[gnu::noinline]] stretch long_stretch(const byte* p, const byte* end) {
    const std::size_t white = jsmin_scan::white_run_at(p, end).length;
    const byte* const c = p + white;
    const std::size_t token = c == end ? 0 : jsmin_scan::plain_run(c, end);
    const byte* const t = c + token;
    return {white, token, t != end && (bits[*t] & (jsmin_bytes::white | quote)) != 0};
}

// Most stretches fit in one window, whose bit masks give it all at once:
// a byte in the window that is neither white nor plain is a "/" or a quote.
inline stretch next_stretch(const byte* p, const byte* end) {
    if (static_cast<std::size_t>(end - p) >= jsmin_scan::window) [[likely]] {
        const jsmin_scan::window_bits w = jsmin_scan::window_bits_at(p);
        const unsigned white = static_cast<unsigned>(__builtin_ctzll(~std::uint64_t{w.white}));
        if (white < jsmin_scan::window) {
            const std::uint64_t stops = (std::uint64_t{w.not_plain} >> white) |
                                        (std::uint64_t{1} << (jsmin_scan::window - white));
            const unsigned token = static_cast<unsigned>(__builtin_ctzll(stops));
            if (white + token < jsmin_scan::window) [[likely]]
                return {white, token, p[white + token] != '/'};
            // A token that runs on past the window.
            const byte* const t = p + jsmin_scan::window + jsmin_scan::plain_run(p + jsmin_scan::window, end);
            return {white, static_cast<std::size_t>(t - (p + white)),
                    t != end && (bits[*t] & (jsmin_bytes::white | quote)) != 0};
        }
    }
    return long_stretch(p, end);
}

// Where a literal that opens just before from closes, when get changes
// none of its bytes and it closes inside the buffer; otherwise nothing,
// and the ordinary turns copy it.
inline std::optional<std::size_t> simple_literal_end(const byte* base, std::size_t from, std::size_t end, int quote) {
    std::size_t at = from;
    for (;;) {
        at += jsmin_scan::quoted_run(base + at, base + end, quote);
        if (at >= end) return std::nullopt;
        if (base[at] == quote) return at;
        // Otherwise a backslash, which takes the next byte with it, or a
        // byte that get would change.
        if (base[at] != '\\' || at + 1 >= end || mapped_bytes[base[at + 1]] != base[at + 1]) return std::nullopt;
        at += 2;
    }
}

}  // namespace

// The state of the fast turns, kept apart from the minifier's own so that
// it lives in registers while they run.
struct minifier::fast_state {
    int a, b, x, y;
    const byte* base;
    std::size_t p;
    std::size_t end;
    byte* out;
    // The masks of the 64 bytes from window_at, kept from one stretch to
    // the next: most stretches are short, and a window serves several.
    std::size_t window_at;
    std::uint64_t white_bits;
    std::uint64_t not_plain_bits;

    // The stretch at p from the kept window, when it lies wholly inside it.
    // Past the window the shifted masks read as not white, which ends a
    // white run there at the latest, and as plain, which leaves a token
    // that reaches that far without an end: it is then not taken from here.
    std::optional<stretch> from_window() const {
        const std::size_t skip = p - window_at;
        if (skip >= 64) return std::nullopt;
        const std::uint64_t not_white = ~(white_bits >> skip);
        if (not_white == 0) return std::nullopt;  // all 64 bytes white
        const unsigned white_run = static_cast<unsigned>(__builtin_ctzll(not_white));
        const std::uint64_t stops = not_plain_bits >> skip >> white_run;
        if (stops == 0) return std::nullopt;
        const unsigned token = static_cast<unsigned>(__builtin_ctzll(stops));
        return stretch{white_run, token, base[p + white_run + token] != '/'};
    }

    // A new window at p, where 64 bytes are at hand.
    void take_window() {
        if (end - p < 64) return;
        const jsmin_scan::window_bits low = jsmin_scan::window_bits_at(base + p);
        const jsmin_scan::window_bits high = jsmin_scan::window_bits_at(base + p + 32);
        window_at = p;
        white_bits = low.white | std::uint64_t{high.white} << 32;
        not_plain_bits = low.not_plain | std::uint64_t{high.not_plain} << 32;
    }

    // A white byte or a quote after a run lets the turns go on; a "/" or
    // the end of the buffer does not.
    bool goes_on(std::size_t at) const { return at != end && (bits[base[at]] & (white | quote)) != 0; }
};

// Where the fast turns end: the end of the bytes read, or an observer's stop
// before it, as if the bytes read ended there.
std::size_t minifier::fast_end() const {
    if (observer_ == nullptr) [[likely]]
        return offset(in_end_);
    const std::uint64_t stop = observer_->next_stop();
    const std::uint64_t read_to = source_->total();
    const auto before_end = static_cast<std::uint64_t>(in_end_ - in_pos_);
    if (stop >= read_to || read_to - stop >= before_end) return offset(in_end_);
    return offset(in_end_) - static_cast<std::size_t>(read_to - stop);
}

inline minifier::fast_state minifier::load_fast_state() const {
    // No window yet: the offset of none lies far before every offset.
    return {the_a, the_b, the_x, the_y, in_buffer_.get(), offset(in_pos_), fast_end(), out_pos_, ~std::size_t{0} / 2,
            0,     0};
}

inline void minifier::save(const fast_state& s) {
    the_a = s.a;
    the_b = s.b;
    the_x = s.x;
    the_y = s.y;
    in_pos_ = s.base + s.p;
    out_pos_ = s.out;
}

// Short copies go as one sixteen-byte move: the buffers have the room.
// Longer ones that fit before the flush is due go straight in too.
inline void minifier::copy(fast_state& s, std::size_t from, std::size_t count) {
    if (count <= jsmin_scan::overread) [[likely]] {
        std::memcpy(s.out, s.base + from, jsmin_scan::overread);
        s.out += count;
    } else if (s.out <= out_end_ && count <= static_cast<std::size_t>(out_end_ - s.out)) {
        std::memcpy(s.out, s.base + from, count);
        s.out += count;
    } else {
        save(s);
        put_bytes(s.base + from, count);
        s.out = out_pos_;
    }
}

namespace {

// Where a span's tokens lie: the bits of their first bytes and of the white
// bytes after them, of the first bytes whose white run holds a newline, and
// the white byte that B becomes.
struct span_layout {
    std::uint64_t starts;
    std::uint64_t ends;
    std::uint64_t line_starts;
    std::uint64_t line_ends;
    unsigned last;
};

// The layout of the span at the byte at, or nothing when no token ends in
// it before whatever take_specials leaves.
inline std::optional<span_layout> lay_out_span(const byte* at) {
    jsmin_scan::span_bits m = jsmin_scan::span_bits_at(at);
    const std::uint64_t white_bytes = m.white;
    const unsigned stop = take_specials(at, m);
    const std::uint64_t before_special = stop < jsmin_scan::span ? (std::uint64_t{1} << stop) - 1 : ~std::uint64_t{0};
    const std::uint64_t token_ends = m.white & ~(m.white << 1) & before_special & ~std::uint64_t{1};
    // B must be a white byte itself, not a comment's first.
    const std::uint64_t last_ends = token_ends & white_bytes;
    if (last_ends == 0) return std::nullopt;
    const unsigned last = 63u - static_cast<unsigned>(__builtin_clzll(last_ends));
    const std::uint64_t starts = ~m.white & (m.white << 1) & ((std::uint64_t{1} << last) - 1);
    return span_layout{starts, token_ends, starts_after_line_ends(m, starts), m.line_end, last};
}

// Writes each token of the layout after the gap that the white run before
// it leaves behind a; a is the last byte written before them, and on return
// the last token's last byte, which out no longer counts.
[[gnu::always_inline]] inline byte* write_span_tokens(const byte* at, span_layout l, int& a, byte* out) {
    std::size_t last = static_cast<byte>(a);
    while (l.starts != 0) {
        const std::size_t c = static_cast<std::size_t>(__builtin_ctzll(l.starts));
        const std::size_t t = static_cast<std::size_t>(__builtin_ctzll(l.ends));
        l.starts &= l.starts - 1;
        l.ends &= l.ends - 1;
        const unsigned newline = static_cast<unsigned>(l.line_starts >> c) & 1u;
        std::uint8_t gap = gaps[(gap_classes[last] * 2 + newline) * gap_class_count + gap_classes[at[c]]];
        if (gap == last_white) [[unlikely]]
            gap = ((l.line_ends >> (c - 1)) & 1u) != 0 ? '\n' : ' ';
        *out = gap;
        out += gap != 0;
        copy_token(out, at + c, t - c);
        out += t - c;
        last = at[t - 1];
    }
    a = static_cast<int>(last);
    return out - 1;
}

}  // namespace

// B white and held by the byte before p, A significant, and the 64 bytes
// from B's byte at hand: every turn through the tokens that end among them
// before anything take_specials leaves, taken from the span's masks at once.
// Each white run between two plain bytes leaves at most one byte; the tokens
// are copied whole; the last token's last byte becomes A and the white byte
// after it B. False, with nothing changed, when no token ends there.
inline bool minifier::span_turn(fast_state& s) {
    const byte* const at = s.base + s.p - 1;
    const std::optional<span_layout> layout = lay_out_span(at);
    if (!layout) return false;
    *s.out = static_cast<byte>(s.a);
    s.out = write_span_tokens(at, *layout, s.a, s.out + 1);
    s.b = mapped_bytes[at[layout->last]];
    s.y = s.a;
    s.x = s.b;
    s.p += layout->last;
    return true;
}

// B white: span turns for as long as they can go on one after another (each
// leaves what the next needs but the bytes at hand and the room to write),
// then the white turn for what stopped them. False when the ordinary turns
// must go on.
[[gnu::always_inline]] inline bool minifier::white_turns(fast_state& s) {
    if (s.p != 0 && !is_white(s.a) && mapped_bytes[s.base[s.p - 1]] == s.b) {
        while (s.end - s.p >= jsmin_scan::span && span_turn(s)) {
            if (s.out >= out_end_) return true;  // the caller flushes first
        }
    }
    return white_turn(s);
}

// B white: the turns with B = b and the white run after it, then the one
// with B = c, the significant byte after that, and the turns through the
// plain token that c starts. False when the ordinary turns must go on.
[[gnu::always_inline]] inline bool minifier::white_turn(fast_state& s) {
    std::optional<stretch> kept = s.from_window();
    if (!kept) {
        s.take_window();
        kept = s.from_window();
    }
    const stretch next = kept ? *kept : next_stretch(s.base + s.p, s.base + s.end);
    const std::size_t c = s.p + next.white;
    // Where no token starts at c, c is a "/", a quote or the end.
    if (next.token == 0 && (c == s.end || s.base[c] == '/')) [[unlikely]] {
        save(s);
        skip_white_run();
        s = load_fast_state();
        return false;
    }
    // After a newline in B the white run cannot change anything: only a
    // run after a space is looked through for one.
    const bool newline = s.b == '\n' ||
                         (next.white > 0 && jsmin_scan::white_run_bytewise(s.base + s.p, s.base + c).line_end);
    s.y = next.white > 0 ? mapped_bytes[s.base[c - 1]] : s.b;
    const std::size_t t = c + next.token;
    if (next.token == 0 || !next.goes_on) {
        // Only the white-B turns: c comes into B. A quote there goes on to
        // its literal; anything else is left to the ordinary turns.
        s.a = after_white(s.a, newline, s.out);
        s.b = s.base[c];
        s.x = s.b;
        s.p = c + 1;
        return next.token == 0;
    }
    // y is white, so only an A that waits can need the operator space.
    const int c_byte = s.base[c];
    const separator& sep = separators[classes[s.a + 1]][newline][classes[c_byte + 1]];
    const bool operator_space = sep.a_waits && is_operator(s.a) && is_operator(c_byte);
    *s.out = static_cast<byte>(s.a);
    s.out += sep.writes_a;
    *s.out = static_cast<byte>(operator_space ? s.y : sep.white);
    s.out += sep.writes_white || operator_space;
    // The turns inside the token only write.
    copy(s, c, next.token - 1);
    s.a = s.base[t - 1];
    s.b = mapped_bytes[s.base[t]];
    s.y = s.a;
    s.x = s.b;
    s.p = t + 1;
    return true;
}

// B a quote: the turn that takes the literal into A and copies it, when it
// is simple and what follows it is at hand.
[[gnu::always_inline]] inline bool minifier::literal_turn(fast_state& s) {
    const std::optional<std::size_t> close = simple_literal_end(s.base, s.p, s.end, s.b);
    if (!close || *close + 1 >= s.end || s.base[*close + 1] == '/') return false;
    *s.out = static_cast<byte>(s.a);
    s.out += actions[classes[s.a + 1] * action_class_count + classes[s.b + 1]] == 1;
    copy(s, s.p - 1, *close - (s.p - 1));
    s.a = s.b;
    s.b = mapped_bytes[s.base[*close + 1]];
    s.y = s.x;
    s.x = s.b;
    s.p = *close + 2;
    return true;
}

// A plain B after a significant A (without the operator space): the turns
// up to the next white byte or quote only write.
[[gnu::always_inline]] inline bool minifier::plain_turn(fast_state& s) {
    if ((bits[s.b] & plain) == 0 || is_white(s.a) || (is_white(s.y) && is_operator(s.a) && is_operator(s.b)))
        return false;
    const std::size_t t = s.p + jsmin_scan::plain_run(s.base + s.p, s.base + s.end);
    const std::size_t n = t - s.p;
    const bool through = s.goes_on(t);
    if (!through && n == 0) return false;
    // Of a, b, p[0] ... p[n-1] all but the last are written when the white
    // byte or quote comes into B, all but the last two otherwise.
    s.out[0] = static_cast<byte>(s.a);
    s.out[1] = static_cast<byte>(s.b);
    const std::size_t kept = through ? 1 : 2;
    const std::size_t written = n + 2 - kept;
    s.out += written < 2 ? written : 2;
    if (written > 2) copy(s, s.p, written - 2);
    const auto at = [&](std::size_t i) { return i == 0 ? s.a : i == 1 ? s.b : static_cast<int>(s.base[s.p + i - 2]); };
    const int last_written = at(n + 2 - kept);
    s.b = through ? mapped_bytes[s.base[t]] : at(n + 1);
    s.a = last_written;
    s.y = s.a;
    s.x = s.b;
    s.p = through ? t + 1 : t;
    return through;
}

// Takes fast turns for as long as the buffer allows, then leaves the state
// exactly as the ordinary turns would have left it. Each fast turn starts
// from what B holds: a white B, a quote, or a plain B after a significant A.
void minifier::take_fast_turns() {
    if (look_ahead != end_of_input || the_a == end_of_input || the_b == end_of_input) return;
    reserve(1);
    fast_state s = load_fast_state();
    for (;;) {
        if (s.out >= out_end_) [[unlikely]] {
            save(s);
            flush();
            s.out = out_pos_;
        }
        const bool goes_on = is_white(s.b) ? white_turns(s) : is_quote_character(s.b) ? literal_turn(s) : plain_turn(s);
        if (!goes_on) break;
    }
    save(s);
}

}  // namespace jsmin_machine
