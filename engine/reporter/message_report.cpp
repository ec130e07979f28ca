/*
 * Formats printf-style arguments into a string in two passes, measuring and then writing.
 */
#include "message_report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

std::string kel_formatted(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // Measuring uses up the list it reads, so args stays whole for the second pass.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    std::string text;
    if (length > 0) {
        // One more for the terminating null, popped below: "abc" takes 4, then 3.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.pop_back();
    }
    va_end(args);
    return text;
}
