#include "jsmin.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "jsmin_bytes.h"
#include "jsmin_scan.h"
#include "page_buffer.h"

namespace {

using namespace jsmin_bytes;

static_assert(EOF == -1, "characters are kept as 0 to 255, or -1 for the end of input");
constexpr int end_of_input = EOF;

// Buffers hold char8_t rather than char: a store through a char pointer may
// alias anything, which would make the compiler reload the whole state
// after every byte written.
using byte = char8_t;

// Carries a failure's message from deep inside the actions back to jsmin_blocks.
struct jsmin_failure {
    const char* message;
};

bool is_white(int c) {
    return c == ' ' || c == '\n';
}

bool is_operator(int c) {
    return c == '+' || c == '-' || c == '*' || c == '/';
}

bool is_quote_character(int c) {
    return c == '\'' || c == '"' || c == '`';
}

// The characters after which a "/" starts a regular expression literal
// rather than a division.
bool opens_regular_expression(int c) {
    switch (c) {
    case '(': case ',': case '=': case ':': case '[': case '!': case '&': case '|': case '?':
    case '+': case '-': case '~': case '*': case '/': case '{': case '}': case ';':
        return true;
    default:
        return false;
    }
}

// How far past the point where a flush is due one fast turn may write:
// a white run's byte, an action's two, and a plain run's first two and a
// sixteen-byte copy.
constexpr std::size_t fast_turn_room = 32;

// One minification: the method's window and history, and the blocks it
// reads from and writes to.
class minifier {
public:
    minifier(block_source& source, block_sink& sink, const jsmin_buffer_sizes& sizes)
        : source_(source),
          sink_(sink),
          in_capacity_(std::max<std::size_t>(sizes.read, 1)),
          out_capacity_(std::max<std::size_t>(sizes.write, 1)),
          // The scans may look past the bytes read, and the fast turns may
          // write a little past the point where a flush is due.
          in_buffer_(in_capacity_ + jsmin_scan::overread),
          out_buffer_(out_capacity_ + fast_turn_room),
          in_pos_(in_buffer_.get()),
          in_end_(in_buffer_.get()),
          out_pos_(out_buffer_.get()),
          out_end_(out_buffer_.get() + out_capacity_) {}

    void jsmin();
    void flush();
    std::uint64_t consumed() const { return source_.total() - static_cast<std::uint64_t>(in_end_ - in_pos_); }

private:
    [[noreturn]] static void error(const char* message) { throw jsmin_failure{message}; }

    bool refill();
    void put(int c);
    void put_bytes(const byte* bytes, std::size_t count);
    int get();
    int peek();
    int next();
    int skip_block_comment();
    int skip_line_comment();
    void copy_string_literal();
    void copy_character_set();
    void copy_regular_expression();
    void action(int d);
    int choose_action() const;
    bool separates_operators() const;
    void skip_white_run();
    void reserve(std::size_t count);
    std::size_t offset(const byte* p) const { return static_cast<std::size_t>(p - in_buffer_.get()); }
    void take_fast_turns();
    void copy_quoted_run(int quote);
    void skip_to_star();
    void skip_to_line_end();

    int the_a = '\n';               // the character written or dropped next
    int the_b = end_of_input;       // the significant character after the_a
    int look_ahead = end_of_input;  // pushback; end_of_input means empty
    int the_x = end_of_input;       // what next returned last
    int the_y = end_of_input;       // what next returned before the_x

    block_source& source_;
    block_sink& sink_;
    std::size_t in_capacity_;
    std::size_t out_capacity_;
    page_buffer<byte> in_buffer_;
    page_buffer<byte> out_buffer_;
    const byte* in_pos_;
    const byte* in_end_;
    byte* out_pos_;
    byte* out_end_;
};

// ---- reading and writing ----

[[gnu::noinline]] bool minifier::refill() {
    const std::size_t n = source_.read(in_buffer_.get(), in_capacity_);
    in_pos_ = in_buffer_.get();
    in_end_ = in_pos_ + n;
    return n != 0;
}

[[gnu::noinline]] void minifier::flush() {
    sink_.write(out_buffer_.get(), static_cast<std::size_t>(out_pos_ - out_buffer_.get()));
    out_pos_ = out_buffer_.get();
}

inline void minifier::put(int c) {
    if (out_pos_ >= out_end_) flush();
    *out_pos_++ = static_cast<byte>(c);
}

inline void minifier::put_bytes(const byte* bytes, std::size_t count) {
    for (;;) {
        const std::size_t room = out_pos_ < out_end_ ? static_cast<std::size_t>(out_end_ - out_pos_) : 0;
        if (count <= room) break;
        std::memcpy(out_pos_, bytes, room);
        out_pos_ += room;
        bytes += room;
        count -= room;
        flush();
    }
    std::memcpy(out_pos_, bytes, count);
    out_pos_ += count;
}

// The next character, with carriage returns turned into newlines and every
// other control character into a space. A pushed-back character was mapped
// when it was first read.
inline int minifier::get() {
    const int c = look_ahead;
    if (c != end_of_input) {
        look_ahead = end_of_input;
        return c;
    }
    if (in_pos_ == in_end_ && !refill()) return end_of_input;
    return mapped_bytes[*in_pos_++];
}

inline int minifier::peek() {
    look_ahead = get();
    return look_ahead;
}

// ---- comments ----

// Inside a block comment only a "*" can matter, so the bytes before the
// next one in the buffer are passed over unread.
inline void minifier::skip_to_star() {
    if (look_ahead != end_of_input) return;
    const void* star = std::memchr(in_pos_, '*', static_cast<std::size_t>(in_end_ - in_pos_));
    in_pos_ = star != nullptr ? static_cast<const byte*>(star) : in_end_;
}

// Called after "/*" has been read; the whole comment stands for one space.
int minifier::skip_block_comment() {
    for (;;) {
        skip_to_star();
        switch (get()) {
        case '*':
            if (peek() == '/') {
                get();
                return ' ';
            }
            break;
        case end_of_input:
            error("Unterminated comment.");
        }
    }
}

// Inside a line comment only a byte that get turns into a newline can
// matter, so the bytes before the next one in the buffer are passed over.
inline void minifier::skip_to_line_end() {
    if (look_ahead != end_of_input) return;
    const std::size_t size = static_cast<std::size_t>(in_end_ - in_pos_);
    const void* newline = std::memchr(in_pos_, '\n', size);
    const std::size_t before = newline != nullptr ? static_cast<std::size_t>(static_cast<const byte*>(newline) - in_pos_) : size;
    const void* carriage_return = std::memchr(in_pos_, '\r', before);
    in_pos_ = carriage_return != nullptr ? static_cast<const byte*>(carriage_return) : in_pos_ + before;
}

// Called after "//" has been read; the comment stands for the newline (or
// end of input) that ends it. get maps every other control character away,
// so nothing else is at or below a newline.
int minifier::skip_line_comment() {
    int c;
    do {
        skip_to_line_end();
        c = get();
    } while (c > '\n');
    return c;
}

// The next character with comments taken out.
inline int minifier::next() {
    int c = get();
    if (c == '/') {
        switch (peek()) {
        case '*':
            get();
            c = skip_block_comment();
            break;
        case '/':
            c = skip_line_comment();
            break;
        }
    }
    the_y = the_x;
    the_x = c;
    return c;
}

// ---- literals ----

// The bytes of a literal up to the next one that could end it, escape the
// following one or be changed by get are copied as they are.
inline void minifier::copy_quoted_run(int quote) {
    if (look_ahead != end_of_input) return;
    const std::size_t n = jsmin_scan::quoted_run(in_pos_, in_end_, quote);
    put_bytes(in_pos_, n);
    in_pos_ += n;
}

// Copies a string literal whose opening quote is in the_a (and the_b); the
// closing quote is left in the_a.
[[gnu::noinline]] void minifier::copy_string_literal() {
    for (;;) {
        put(the_a);
        copy_quoted_run(the_b);
        the_a = get();
        if (the_a == the_b) return;
        if (the_a == '\\') {
            put(the_a);
            the_a = get();
        }
        if (the_a == end_of_input) error("Unterminated string literal.");
    }
}

// Copies a character set whose "[" is in the_a; the "]" is left in the_a.
void minifier::copy_character_set() {
    for (;;) {
        put(the_a);
        the_a = get();
        if (the_a == ']') return;
        if (the_a == '\\') {
            put(the_a);
            the_a = get();
        }
        if (the_a == end_of_input) error("Unterminated set in Regular Expression literal.");
    }
}

// Copies a regular expression literal after its opening "/" has been
// written; the closing "/" is left in the_a.
void minifier::copy_regular_expression() {
    for (;;) {
        the_a = get();
        if (the_a == '[') {
            copy_character_set();
        } else if (the_a == '/') {
            const int following = peek();
            if (following == '/' || following == '*') error("Unterminated set in Regular Expression literal.");
            return;
        } else if (the_a == '\\') {
            put(the_a);
            the_a = get();
        }
        if (the_a == end_of_input) error("Unterminated Regular Expression literal.");
        put(the_a);
    }
}

// ---- the actions ----

// 1 writes the_a, 2 drops it, 3 drops the_b; each then fetches the next the_b.
inline void minifier::action(int d) {
    switch (d) {
    case 1:
        put(the_a);
        // Keeps "a + +b" from becoming an increment.
        if (separates_operators()) put(the_y);
        [[fallthrough]];
    case 2:
        the_a = the_b;
        if (is_quote_character(the_a)) copy_string_literal();
        [[fallthrough]];
    case 3:
        the_b = next();
        if (the_b == '/' && opens_regular_expression(the_a)) {
            put(the_a);
            // Without the space the two slashes would read as a comment.
            if (the_a == '/' || the_a == '*') put(' ');
            put(the_b);
            copy_regular_expression();
            the_b = next();
        }
        break;
    }
}

inline bool minifier::separates_operators() const {
    return is_white(the_y) && is_operator(the_a) && is_operator(the_b);
}

inline int minifier::choose_action() const {
    return actions[classes[the_a + 1] * action_class_count + classes[the_b + 1]];
}

// ---- runs taken in one go ----
//
// The fast turns below stand for turns of the main loop whose outcome the
// action table fixes in advance. They only look at bytes already in the
// buffer and stop before anything that needs more (a "/", a quote, the end
// of the buffer), so a refill, a comment or a literal always falls to the
// ordinary turns.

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
    case space_class:
        return {false, newline ? '\n' : ' '};
    case newline_class:
        return {false, '\n'};
    case identifier_class:
        return {true, newline ? '\n' : ' '};
    case keeps_both_class:
    case keeps_after_class:
        return newline ? white_effect{true, '\n'} : white_effect{false, -1};
    default:
        return {false, -1};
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
                    case 2:
                        a = b;
                        break;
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

inline constexpr std::array<std::array<std::array<separator, action_class_count>, 2>, action_class_count>
    separators = [] {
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

// Makes room for count more bytes in the write buffer.
inline void minifier::reserve(std::size_t count) {
    if (out_pos_ + count > out_end_) flush();
}

// What lies at p: a white run, the plain token after it, and whether a
// white byte follows the token.
struct stretch {
    std::size_t white;
    std::size_t token;
    bool white_after;
};

// Most stretches fit in one window, whose bit masks give all three at once.
// Stretches longer than a window, and those near the end of the buffer.
[[gnu::noinline]] stretch long_stretch(const byte* p, const byte* end) {
    const jsmin_scan::white_run run = jsmin_scan::white_run_at(p, end);
    const byte* const c = p + run.length;
    const std::size_t token = c == end ? 0 : jsmin_scan::plain_run(c, end);
    const byte* const t = c + token;
    return {run.length, token, t != end && (bits[*t] & white) != 0};
}

inline stretch next_stretch(const byte* p, const byte* end) {
    if (static_cast<std::size_t>(end - p) >= jsmin_scan::window) [[likely]] {
        const jsmin_scan::window_bits w = jsmin_scan::window_bits_at(p);
        const unsigned white = static_cast<unsigned>(__builtin_ctzll(~std::uint64_t{w.white}));
        if (white < jsmin_scan::window) {
            const std::uint64_t stops = (std::uint64_t{w.not_plain} >> white) | (std::uint64_t{1} << (jsmin_scan::window - white));
            const unsigned token = static_cast<unsigned>(__builtin_ctzll(stops));
            if (white + token < jsmin_scan::window) [[likely]]
                return {white, token, ((w.white >> (white + token)) & 1) != 0};
            // A token that runs on past the window.
            const byte* const t = p + jsmin_scan::window + jsmin_scan::plain_run(p + jsmin_scan::window, end);
            return {white, static_cast<std::size_t>(t - (p + white)), t != end && (bits[*t] & jsmin_bytes::white) != 0};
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

// Takes fast turns for as long as the buffer allows, then leaves the state
// exactly as the ordinary turns would have left it. Each fast turn starts
// from what B holds: a white B, a quote, or a plain B after a significant A.
// Anything else, a "/" next (a comment or a regular expression may start),
// and the end of the buffer are left to the ordinary turns.
void minifier::take_fast_turns() {
    if (look_ahead != end_of_input || the_a == end_of_input || the_b == end_of_input) return;
    int a = the_a, b = the_b, x = the_x, y = the_y;
    const byte* const base = in_buffer_.get();
    std::size_t p = offset(in_pos_);
    const std::size_t end = offset(in_end_);
    reserve(1);
    byte* out = out_pos_;
    const auto save = [&] {
        the_a = a;
        the_b = b;
        the_x = x;
        the_y = y;
        in_pos_ = base + p;
        out_pos_ = out;
    };
    // Short copies go as one sixteen-byte move: the buffers have the room.
    const auto copy = [&](std::size_t from, std::size_t count) {
        if (count <= jsmin_scan::overread) [[likely]] {
            std::memcpy(out, base + from, jsmin_scan::overread);
            out += count;
        } else {
            save();
            put_bytes(base + from, count);
            out = out_pos_;
        }
    };
    // A white byte or a quote after a run lets the turns go on; a "/" or
    // the end of the buffer does not.
    const auto goes_on = [&](std::size_t at) { return at != end && (bits[base[at]] & (white | quote)) != 0; };

    for (;;) {
        if (out >= out_end_) [[unlikely]] {
            save();
            flush();
            out = out_pos_;
        }
        if (is_white(b)) {
            // The turns with B = b and the white run after it, then the one
            // with B = c, the significant byte after that, and the turns
            // through the plain token that c starts.
            const stretch next = next_stretch(base + p, base + end);
            const std::size_t c = p + next.white;
            if (c == end || base[c] == '/') [[unlikely]] {
                save();
                skip_white_run();
                return;
            }
            // After a newline in B the white run cannot change anything:
            // only a run after a space is looked through for one.
            const bool newline =
                b == '\n' || (next.white > 0 && jsmin_scan::white_run_bytewise(base + p, base + c).line_end);
            y = next.white > 0 ? mapped_bytes[base[c - 1]] : b;
            if (next.token == 0) {
                // c is a quote: it comes into B.
                a = after_white(a, newline, out);
                b = base[c];
                x = b;
                p = c + 1;
                continue;
            }
            const std::size_t t = c + next.token;
            if (!goes_on(t)) {
                // Only the white-B turns: c comes into B.
                a = after_white(a, newline, out);
                b = base[c];
                x = b;
                p = c + 1;
                break;
            }
            // y is white, so only an A that waits can need the operator space.
            const int c_byte = base[c];
            const separator& sep = separators[classes[a + 1]][newline][classes[c_byte + 1]];
            const bool operator_space = sep.a_waits && is_operator(a) && is_operator(c_byte);
            *out = static_cast<byte>(a);
            out += sep.writes_a;
            *out = static_cast<byte>(operator_space ? y : sep.white);
            out += sep.writes_white || operator_space;
            // The turns inside the token only write.
            copy(c, next.token - 1);
            a = base[t - 1];
            b = mapped_bytes[base[t]];
            y = a;
            x = b;
            p = t + 1;
        } else if (is_quote_character(b)) {
            // The turn that takes the literal into A and copies it, when it
            // is simple and what follows it is at hand.
            const std::optional<std::size_t> close = simple_literal_end(base, p, end, b);
            if (!close || *close + 1 >= end || base[*close + 1] == '/') break;
            *out = static_cast<byte>(a);
            out += actions[classes[a + 1] * action_class_count + classes[b + 1]] == 1;
            copy(p - 1, *close - (p - 1));
            a = b;
            b = mapped_bytes[base[*close + 1]];
            y = x;
            x = b;
            p = *close + 2;
        } else {
            // A plain B after a significant A (without the operator space):
            // the turns up to the next white byte or quote only write.
            if ((bits[b] & plain) == 0 || is_white(a) || (is_white(y) && is_operator(a) && is_operator(b))) break;
            const std::size_t t = p + jsmin_scan::plain_run(base + p, base + end);
            const std::size_t n = t - p;
            const bool through = goes_on(t);
            if (!through && n == 0) break;
            // Of a, b, p[0] ... p[n-1] all but the last are written when the
            // white byte or quote comes into B, all but the last two otherwise.
            out[0] = static_cast<byte>(a);
            out[1] = static_cast<byte>(b);
            const std::size_t kept = through ? 1 : 2;
            const std::size_t written = n + 2 - kept;
            out += written < 2 ? written : 2;
            if (written > 2) copy(p, written - 2);
            const auto at = [&](std::size_t i) { return i == 0 ? a : i == 1 ? b : static_cast<int>(base[p + i - 2]); };
            const int last_written = at(n + 2 - kept);
            b = through ? mapped_bytes[base[t]] : at(n + 1);
            a = last_written;
            y = a;
            x = b;
            p = through ? t + 1 : t;
            if (!through) break;
        }
    }
    save();
}

void minifier::jsmin() {
    // A UTF-8 byte order mark.
    if (peek() == 0xEF) {
        get();
        get();
        get();
    }
    the_a = '\n';
    action(3);
    while (the_a != end_of_input) {
        action(choose_action());
        take_fast_turns();
    }
}

}  // namespace

jsmin_outcome jsmin_blocks(block_source& source, block_sink& sink, const jsmin_buffer_sizes& sizes) {
    minifier m(source, sink, sizes);
    jsmin_outcome outcome;
    try {
        m.jsmin();
    } catch (const jsmin_failure& failure) {
        outcome.message = failure.message;
    }
    m.flush();
    outcome.consumed = m.consumed();
    return outcome;
}

const char* jsmin_stream(std::FILE* source, std::FILE* destination) {
    block_source in(source);
    block_sink out(destination);
    return jsmin_blocks(in, out).message;
}
