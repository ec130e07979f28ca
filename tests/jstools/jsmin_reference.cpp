/*
 * Minifies a source one character at a time and reports the output, the failure message and the
 * bytes read. A two-character window, the_a and the_b, slides over the input: choose() looks at
 * the pair and picks an action, which writes or drops a character and refills the window. Refills
 * pass through next(), which turns comments into white space, while literals are read with get()
 * so their contents stay whole. A failure is thrown from wherever it is met and caught at the
 * entry point, which keeps what was written before it. The object's state serves one run.
 */
#include "jsmin_reference.h"

#include <cstdlib>
#include <stdexcept>

#include "file_ptr.h"
#include "memory_files.h"

namespace {

struct failure {
    const char* message;
};

// Every step as the method gives it, with nothing taken in bulk.
class plain_minifier {
public:
    plain_minifier(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

    void jsmin() {
        if (peek() == 0xEF) {
            get();
            get();
            get();
        }
        the_a = '\n';
        // Action 3 fills the_b without writing. The newline set above then acts as a character
        // before the source: "a" gives "\na", but ";" drops it.
        action(3);
        while (the_a != EOF) action(choose());
    }

private:
    static bool is_alphanum(int c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
               c == '\\' || c > 126;
    }

    void put(int c) { std::putc(c, out_); }

    // EOF in look_ahead means nothing is pushed back. Mapping a pushed-back character a second
    // time leaves it unchanged.
    int get() {
        int c = look_ahead;
        look_ahead = EOF;
        if (c == EOF) c = std::getc(in_);
        if (c >= ' ' || c == '\n' || c == EOF) return c;
        if (c == '\r') return '\n';
        return ' ';
    }

    int peek() {
        look_ahead = get();
        return look_ahead;
    }

    int next() {
        int c = get();
        if (c == '/') {
            switch (peek()) {
            case '*':
                get();
                for (;;) {
                    c = get();
                    if (c == '*') {
                        if (peek() == '/') {
                            get();
                            c = ' ';
                            break;
                        }
                    } else if (c == EOF) {
                        throw failure{"Unterminated comment."};
                    }
                }
                break;
            case '/':
                // Control characters arrive as spaces, so this stops at a newline or EOF, and the
                // newline is returned as the comment's replacement.
                do c = get();
                while (c > '\n');
                break;
            }
        }
        // the_y is the character that came just before the_b, which lets action() see white space
        // already dropped from the window.
        the_y = the_x;
        the_x = c;
        return c;
    }

    static bool is_one_of(int c, std::string_view set) {
        return c != EOF && set.find(static_cast<char>(c)) != set.npos;
    }

    // The actions nest: 1 writes the_a, 2 and below move the_b into the_a, and all of them read a
    // new the_b.
    void action(int d) {
        if (d == 1) {
            put(the_a);
            // In "a + +b" the space is gone from the window when both "+" meet, but the_y still
            // holds it, giving "+ +" and not "++".
            if (is_one_of(the_y, " \n") && is_one_of(the_a, "+-*/") && is_one_of(the_b, "+-*/")) put(the_y);
        }
        if (d <= 2) {
            the_a = the_b;
            if (is_one_of(the_a, "'\"`")) {
                for (;;) {
                    put(the_a);
                    the_a = get();
                    // the_b still holds the opening quote. The closing one stays in the_a for a
                    // later turn to write.
                    if (the_a == the_b) break;
                    if (the_a == '\\') {
                        put(the_a);
                        the_a = get();
                    }
                    if (the_a == EOF) throw failure{"Unterminated string literal."};
                }
            }
        }
        the_b = next();
        if (the_b == '/' && is_one_of(the_a, "(,=:[!&|?+-~*/{};")) {
            put(the_a);
            // Without the space, "/" or "*" would join the literal's slash into a comment mark.
            if (the_a == '/' || the_a == '*') put(' ');
            put(the_b);
            for (;;) {
                the_a = get();
                if (the_a == '[') {
                    // A slash inside a set does not end the literal.
                    for (;;) {
                        put(the_a);
                        the_a = get();
                        if (the_a == ']') break;
                        if (the_a == '\\') {
                            put(the_a);
                            the_a = get();
                        }
                        if (the_a == EOF) throw failure{"Unterminated set in Regular Expression literal."};
                    }
                } else if (the_a == '/') {
                    const int following = peek();
                    if (following == '/' || following == '*')
                        throw failure{"Unterminated set in Regular Expression literal."};
                    break;
                } else if (the_a == '\\') {
                    put(the_a);
                    the_a = get();
                }
                if (the_a == EOF) throw failure{"Unterminated Regular Expression literal."};
                put(the_a);
            }
            // the_b still holds the opening slash, so it must be replaced before choose() sees it.
            the_b = next();
        }
    }

    int choose() const {
        if (the_a == ' ') return is_alphanum(the_b) ? 1 : 2;
        if (the_a == '\n') {
            if (is_one_of(the_b, "{[(+-!~")) return 1;
            // Dropping the space and keeping the newline makes a mixed run such as "\n " end as
            // one newline.
            if (the_b == ' ') return 3;
            return is_alphanum(the_b) ? 1 : 2;
        }
        if (the_b == ' ') return is_alphanum(the_a) ? 1 : 3;
        if (the_b == '\n') return is_one_of(the_a, "}])+-\"'`") || is_alphanum(the_a) ? 1 : 3;
        return 1;
    }

    std::FILE* in_;
    std::FILE* out_;
    int the_a = '\n';
    int the_b = EOF;
    int look_ahead = EOF;
    int the_x = EOF;
    int the_y = EOF;
};

}  // namespace

reference_result jsmin_reference(std::string_view source) {
    const file_ptr in = file_holding(source);
    memory_output out;
    reference_result result;
    try {
        plain_minifier(in.get(), out.get()).jsmin();
    } catch (const failure& f) {
        result.message = f.message;
    }
    // Characters taken by peek() count as read, even if the run stopped before using them.
    result.consumed = static_cast<std::uint64_t>(std::ftell(in.get()));
    result.output = out.take();
    return result;
}
