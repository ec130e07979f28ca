#include "jsmin.h"

#include <cstring>

#include "jsmin_machine.h"

namespace jsmin_machine {

using namespace jsmin_bytes;

namespace {

// The characters after which a "/" starts a regular expression literal
// rather than a division.
bool opens_regular_expression(int c) {
    switch (c) {
    case '(':
    case ',':
    case '=':
    case ':':
    case '[':
    case '!':
    case '&':
    case '|':
    case '?':
    case '+':
    case '-':
    case '~':
    case '*':
    case '/':
    case '{':
    case '}':
    case ';': return true;
    default: return false;
    }
}

}  // namespace

// ---- reading and writing ----

[[gnu::noinline]] bool minifier::refill() {
    const std::size_t n = source_->read(in_buffer_.get(), in_capacity_);
    in_pos_ = in_buffer_.get();
    in_end_ = in_pos_ + n;
    return n != 0;
}

[[gnu::noinline]] void minifier::flush() {
    flushed_ += static_cast<std::uint64_t>(out_pos_ - out_buffer_.get());
    sink_->write(out_buffer_.get(), static_cast<std::size_t>(out_pos_ - out_buffer_.get()));
    out_pos_ = out_buffer_.get();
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
        case end_of_input: error("Unterminated comment.");
        }
    }
}

// Inside a line comment only a byte that get turns into a newline can
// matter, so the bytes before the next one in the buffer are passed over.
inline void minifier::skip_to_line_end() {
    if (look_ahead != end_of_input) return;
    const std::size_t size = static_cast<std::size_t>(in_end_ - in_pos_);
    const void* newline = std::memchr(in_pos_, '\n', size);
    const std::size_t before = newline != nullptr
                                   ? static_cast<std::size_t>(static_cast<const byte*>(newline) - in_pos_)
                                   : size;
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
        case '/': c = skip_line_comment(); break;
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

void minifier::jsmin() {
    // A UTF-8 byte order mark.
    if (peek() == 0xEF) {
        get();
        get();
        get();
    }
    jsmin_from_line_start();
}

void minifier::start_over(block_source& source, block_sink& sink) {
    source_ = &source;
    sink_ = &sink;
    in_pos_ = in_end_ = in_buffer_.get();
    out_pos_ = out_buffer_.get();
    flushed_ = 0;
    observer_ = nullptr;
    the_a = '\n';
    the_b = look_ahead = the_x = the_y = end_of_input;
}

void minifier::jsmin_from_line_start() {
    the_a = '\n';
    action(3);
    run_turns();
}

void minifier::resume(const jsmin_state& state) {
    the_a = state.a;
    the_b = state.b;
    look_ahead = state.look_ahead;
    the_x = state.x;
    the_y = state.y;
    run_turns();
}

void minifier::run_turns() {
    if (observer_ != nullptr) return run_observed_turns();
    while (the_a != end_of_input) {
        action(choose_action());
        take_fast_turns();
    }
}

// Fast turns stand for ordinary ones, so a machine that takes none, or
// stops them at an offset, writes the same.
void minifier::run_observed_turns() {
    while (the_a != end_of_input && observer_->turn_ended(state(), consumed(), written())) {
        action(choose_action());
        if (!observer_->turn_by_turn()) take_fast_turns();
    }
}

}  // namespace jsmin_machine

jsmin_outcome jsmin_blocks(block_source& source, block_sink& sink, const jsmin_buffer_sizes& sizes) {
    jsmin_machine::minifier m(source, sink, sizes);
    jsmin_outcome outcome;
    try {
        m.jsmin();
    } catch (const jsmin_machine::jsmin_failure& failure) {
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
