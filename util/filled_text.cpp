/*
 * Fills the text in one pass, searching on only after each replaced "%s", so a "%s" within a value
 * is not filled: "%s-%s" with "%s" and "b" gives "%s-b".
 */
#include "filled_text.h"

std::string kel_filled(std::string_view format, std::initializer_list<std::string_view> values) {
    std::string filled;
    filled.reserve(format.size());
    const std::string_view* next = values.begin();
    std::size_t from = 0;
    for (std::size_t at = format.find("%s"); at != std::string_view::npos && next != values.end();
         at = format.find("%s", from)) {
        filled.append(format.substr(from, at - from));
        filled.append(*next++);
        from = at + 2;
    }
    filled.append(format.substr(from));
    return filled;
}
