// Fuzz target: the JavaScript minifier over any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jsmin.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

struct minified {
    std::string text;
    const char* failure;
};

// Owns what open_memstream allocates.
minified minify(const std::uint8_t* data, std::size_t size) {
    // fmemopen refuses an empty buffer; any one byte past the size would do.
    static const char empty[1] = {};
    std::FILE* source = fmemopen(size > 0 ? const_cast<std::uint8_t*>(data) : (void*)empty, size > 0 ? size : 1, "r");
    check(source != nullptr);
    if (size == 0) std::fgetc(source);
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* destination = open_memstream(&buffer, &length);
    check(destination != nullptr);
    // Small blocks whose sizes vary with the input's length put refills and
    // flushes everywhere, and spare each run the program's megabyte blocks.
    const jsmin_buffer_sizes sizes{1 + size % 509, 1 + size % 503};
    block_source in(source);
    block_sink out(destination);
    const char* failure = jsmin_blocks(in, out, sizes).message;
    std::fclose(destination);
    std::fclose(source);
    minified result{std::string(buffer, length), failure};
    std::free(buffer);
    return result;
}

bool is_known_failure(const char* message) {
    for (const char* known :
         {"Unterminated comment.", "Unterminated string literal.", "Unterminated set in Regular Expression literal.",
          "Unterminated Regular Expression literal."})
        if (std::strcmp(message, known) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const minified first = minify(data, size);
    // Control characters become spaces and carriage returns newlines.
    for (unsigned char c : first.text) check(c == '\n' || c >= ' ');
    if (first.failure != nullptr) {
        check(is_known_failure(first.failure));
    } else if (!first.text.empty()) {
        // Trailing white space and comments leave nothing behind.
        check(first.text.back() != ' ' && first.text.back() != '\n');
    }
    // Nothing of one run may leak into the next through the minifier's state.
    const minified second = minify(data, size);
    check(second.text == first.text && second.failure == first.failure);
    return 0;
}
