// The minifier's machine: the method's window and history, the blocks it
// reads from and writes to, and the few operations on them that every turn
// uses. Its ordinary turns are in jsmin.cpp, its fast turns in
// jsmin_fast_turns.cpp.
#pragma once

#include <algorithm>
#include <cstring>

#include "jsmin.h"
#include "jsmin_bytes.h"
#include "jsmin_scan.h"
#include "page_buffer.h"

namespace jsmin_machine {

static_assert(EOF == -1, "characters are kept as 0 to 255, or -1 for the end of input");
inline constexpr int end_of_input = EOF;

// Buffers hold char8_t rather than char: a store through a char pointer may
// alias anything, which would make the compiler reload the whole state
// after every byte written.
using byte = char8_t;

// Carries a failure's message from deep inside the actions back to jsmin_blocks.
struct jsmin_failure {
    const char* message;
};

inline bool is_white(int c) { return c == ' ' || c == '\n'; }

constexpr bool is_operator(int c) { return c == '+' || c == '-' || c == '*' || c == '/'; }

inline bool is_quote_character(int c) { return c == '\'' || c == '"' || c == '`'; }

// A span turn copies a token as two sixteen-byte moves, and more only for a
// longer one, so it reads and writes up to this much past the token.
inline constexpr std::size_t token_copy = 32;

// How far past the point where a flush is due one fast turn may write: at
// most a span turn's A and the 63 bytes after it, and a token's copy.
inline constexpr std::size_t fast_turn_room = 1 + 63 + token_copy;

// Everything the method carries from one turn to the next: from the same
// state at the same place of the same input, two machines write the same.
struct jsmin_state {
    int a, b, look_ahead, x, y;
    friend bool operator==(const jsmin_state&, const jsmin_state&) = default;
};

// Told of the end of every turn of a machine that runs in pieces
// (jsmin_parallel.cpp), which it may stop there.
class turn_observer {
public:
    virtual ~turn_observer() = default;
    // Whether the machine takes one turn at a time, without fast turns.
    virtual bool turn_by_turn() const = 0;
    // The offset in the input that fast turns stop at, so that a turn ends there.
    virtual std::uint64_t next_stop() const = 0;
    // At the end of a turn, with the offset of the next byte to read and the
    // count of bytes written so far; false stops the machine.
    virtual bool turn_ended(const jsmin_state& state, std::uint64_t position, std::uint64_t written) = 0;
};

class minifier {
public:
    minifier(block_source& source, block_sink& sink, const jsmin_buffer_sizes& sizes) : minifier(sizes) {
        source_ = &source;
        sink_ = &sink;
    }
    // A machine with its buffers, to be started over a source and a sink.
    explicit minifier(const jsmin_buffer_sizes& sizes)
        : in_capacity_(std::max<std::size_t>(sizes.read, 1)),
          out_capacity_(std::max<std::size_t>(sizes.write, 1)),
          // The scans may look past the bytes read, and the fast turns may
          // write a little past the point where a flush is due.
          in_buffer_(in_capacity_ + std::max(jsmin_scan::overread, token_copy)),
          out_buffer_(out_capacity_ + fast_turn_room),
          in_pos_(in_buffer_.get()),
          in_end_(in_buffer_.get()),
          out_pos_(out_buffer_.get()),
          out_end_(out_buffer_.get() + out_capacity_) {}

    void jsmin();
    void flush();
    std::uint64_t consumed() const { return source_->total() - static_cast<std::uint64_t>(in_end_ - in_pos_); }

    // Runs in pieces: each turn's end is told to observer, which may stop
    // the machine there. jsmin_from_line_start starts as if a line began
    // where the source does; resume goes on from a state that another
    // machine reached where the source begins.
    void observe(turn_observer& observer) { observer_ = &observer; }
    // Starts again over another source and sink with the same buffers, as a
    // machine just made over them.
    void start_over(block_source& source, block_sink& sink);
    void jsmin_from_line_start();
    void resume(const jsmin_state& state);
    jsmin_state state() const { return {the_a, the_b, look_ahead, the_x, the_y}; }
    // Whether the source has ended (or failed) under the machine, whose
    // state may then hold that end.
    bool input_ended() const { return source_->ended(); }
    std::uint64_t written() const { return flushed_ + static_cast<std::uint64_t>(out_pos_ - out_buffer_.get()); }

private:
    struct fast_state;

    [[noreturn]] static void error(const char* message) { throw jsmin_failure{message}; }
    void run_turns();
    void run_observed_turns();
    std::size_t fast_end() const;

    bool refill();
    void put(int c);
    void put_bytes(const byte* bytes, std::size_t count);
    void reserve(std::size_t count);
    int get();
    int peek();
    int next();
    int skip_block_comment();
    int skip_line_comment();
    void skip_to_star();
    void skip_to_line_end();
    void copy_quoted_run(int quote);
    void copy_string_literal();
    void copy_character_set();
    void copy_regular_expression();
    void action(int d);
    int choose_action() const;
    bool separates_operators() const;

    // The fast turns, in jsmin_fast_turns.cpp.
    void take_fast_turns();
    void skip_white_run();
    fast_state load_fast_state() const;
    void save(const fast_state& s);
    void copy(fast_state& s, std::size_t from, std::size_t count);
    bool span_turn(fast_state& s);
    bool white_turns(fast_state& s);
    bool white_turn(fast_state& s);
    bool literal_turn(fast_state& s);
    bool plain_turn(fast_state& s);
    std::size_t offset(const byte* p) const { return static_cast<std::size_t>(p - in_buffer_.get()); }

    int the_a = '\n';               // the character written or dropped next
    int the_b = end_of_input;       // the significant character after the_a
    int look_ahead = end_of_input;  // pushback; end_of_input means empty
    int the_x = end_of_input;       // what next returned last
    int the_y = end_of_input;       // what next returned before the_x

    block_source* source_ = nullptr;
    block_sink* sink_ = nullptr;
    std::size_t in_capacity_;
    std::size_t out_capacity_;
    page_buffer<byte> in_buffer_;
    page_buffer<byte> out_buffer_;
    const byte* in_pos_;
    const byte* in_end_;
    byte* out_pos_;
    byte* out_end_;
    std::uint64_t flushed_ = 0;
    turn_observer* observer_ = nullptr;
};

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
    return jsmin_bytes::mapped_bytes[*in_pos_++];
}

inline int minifier::peek() {
    look_ahead = get();
    return look_ahead;
}

// Makes room for count more bytes in the write buffer.
inline void minifier::reserve(std::size_t count) {
    if (out_pos_ + count > out_end_) flush();
}

}  // namespace jsmin_machine
