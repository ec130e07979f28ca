#include "jsmin.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

#include "fopenmkdir.h"
#include "same_file.h"

namespace {

static_assert(EOF == -1, "characters are kept as 0 to 255, or -1 for the end of input");
constexpr int end_of_input = EOF;

// The state of the one minification under way. jsmin_stream sets all of it
// before each run, so that a failed run leaves nothing behind for the next.
std::FILE* source_js_file = nullptr;
std::FILE* minified_js_file = nullptr;
int the_a = '\n';               // the character written or dropped next
int the_b = end_of_input;       // the significant character after the_a
int look_ahead = end_of_input;  // pushback; end_of_input means empty
int the_x = end_of_input;       // what next returned last
int the_y = end_of_input;       // what next returned before the_x

// Carries a failure's message from deep inside the actions back to jsmin_stream.
struct jsmin_failure {
    const char* message;
};

[[noreturn]] void error(const char* message) {
    throw jsmin_failure{message};
}

int is_alphanum(int c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
           c == '\\' || c > 126;
}

void put(int c) {
    putc_unlocked(c, minified_js_file);
}

// The next character, with carriage returns turned into newlines and every
// other control character into a space.
int get() {
    int c = look_ahead;
    look_ahead = end_of_input;
    if (c == end_of_input) c = getc_unlocked(source_js_file);
    if (c >= ' ' || c == '\n' || c == end_of_input) return c;
    if (c == '\r') return '\n';
    return ' ';
}

int peek() {
    look_ahead = get();
    return look_ahead;
}

// Called after "/*" has been read; the whole comment stands for one space.
int skip_block_comment() {
    for (;;) {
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

// Called after "//" has been read; the comment stands for the newline (or
// end of input) that ends it. get maps every other control character away,
// so nothing else is at or below a newline.
int skip_line_comment() {
    int c;
    do c = get();
    while (c > '\n');
    return c;
}

// The next character with comments taken out.
int next() {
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

bool is_operator(int c) {
    return c == '+' || c == '-' || c == '*' || c == '/';
}

bool is_quote(int c) {
    return c == '\'' || c == '"' || c == '`';
}

// The characters after which a "/" starts a regular expression literal
// rather than a division.
bool opens_regular_expression(int c) {
    return std::string_view("(,=:[!&|?+-~*/{};").find(static_cast<char>(c)) != std::string_view::npos;
}

// Copies a string literal whose opening quote is in the_a (and the_b); the
// closing quote is left in the_a.
void copy_string_literal() {
    for (;;) {
        put(the_a);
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
void copy_character_set() {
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
void copy_regular_expression() {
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

// 1 writes the_a, 2 drops it, 3 drops the_b; each then fetches the next the_b.
void action(int d) {
    switch (d) {
    case 1:
        put(the_a);
        // Keeps "a + +b" from becoming an increment.
        if ((the_y == ' ' || the_y == '\n') && is_operator(the_a) && is_operator(the_b)) put(the_y);
        [[fallthrough]];
    case 2:
        the_a = the_b;
        if (is_quote(the_a)) copy_string_literal();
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

// The action for white space in the_a.
int action_after_space() {
    return is_alphanum(the_b) ? 1 : 2;
}

int action_after_newline() {
    switch (the_b) {
    case '{':
    case '[':
    case '(':
    case '+':
    case '-':
    case '!':
    case '~':
        return 1;
    case ' ':
        return 3;
    default:
        return is_alphanum(the_b) ? 1 : 2;
    }
}

// The action for a significant the_a followed by white space in the_b.
int action_before_newline() {
    switch (the_a) {
    case '}':
    case ']':
    case ')':
    case '+':
    case '-':
    case '"':
    case '\'':
    case '`':
        return 1;
    default:
        return is_alphanum(the_a) ? 1 : 3;
    }
}

int choose_action() {
    if (the_a == ' ') return action_after_space();
    if (the_a == '\n') return action_after_newline();
    if (the_b == ' ') return is_alphanum(the_a) ? 1 : 3;
    if (the_b == '\n') return action_before_newline();
    return 1;
}

void jsmin() {
    // A UTF-8 byte order mark.
    if (peek() == 0xEF) {
        get();
        get();
        get();
    }
    the_a = '\n';
    action(3);
    while (the_a != end_of_input) action(choose_action());
}

// Opening the destination empties it, so a destination that is the source
// itself would lose the source before it is read.
bool is_source_itself(const char* source_path, const char* destination_path) {
    struct stat destination {};
    return ::stat(destination_path, &destination) == 0 && S_ISREG(destination.st_mode) &&
           same_file(source_path, destination_path);
}

void report_stream_error(const char* what, const char* path, int error_number) {
    std::fprintf(stderr, "[jsmin] minify_js: could not %s %s: %s\n", what, path, std::strerror(error_number));
}

}  // namespace

const char* jsmin_stream(std::FILE* source, std::FILE* destination) {
    source_js_file = source;
    minified_js_file = destination;
    the_a = '\n';
    the_b = end_of_input;
    look_ahead = end_of_input;
    the_x = end_of_input;
    the_y = end_of_input;
    try {
        jsmin();
    } catch (const jsmin_failure& failure) {
        return failure.message;
    }
    return nullptr;
}

int minify_js(const char* source_path, const char* destination_path) {
    if (is_source_itself(source_path, destination_path)) {
        std::fprintf(stderr, "[jsmin] minify_js: %s is the source file %s itself; not overwriting it\n",
                     destination_path, source_path);
        return 1;
    }
    file_ptr destination = fopen_mkdir(destination_path, "w");
    if (!destination) {
        std::fprintf(stderr, "[jsmin] minify_js: cannot create %s: %s\n", destination_path, std::strerror(errno));
        return 1;
    }
    file_ptr source{std::fopen(source_path, "r")};
    if (!source) {
        std::fprintf(stderr, "[jsmin] minify_js: cannot open %s: %s\n", source_path, std::strerror(errno));
        return 1;
    }

    int status = 0;
    if (const char* message = jsmin_stream(source.get(), destination.get())) {
        std::fprintf(stderr, "JSMIN Error: %s\n", message);
        status = 1;
    }
    // A failed read looks like the end of input to the minifier.
    if (std::ferror(source.get())) {
        report_stream_error("read", source_path, errno);
        status = 1;
    }
    const int write_errno = std::ferror(destination.get()) ? errno : 0;
    if (!close_file(destination) || write_errno != 0) {
        report_stream_error("write", destination_path, write_errno != 0 ? write_errno : errno);
        status = 1;
    }
    return status;
}
