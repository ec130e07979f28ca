#include "json_text.h"

#include <cstddef>

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The length of the valid UTF-8 character that starts text at from, or 0.
// Overlong forms, surrogates and code points past U+10FFFF are not valid.
std::size_t utf8_length(std::string_view text, std::size_t from) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[from + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (from + length > text.size() || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!is_continuation(byte(i))) return 0;
    return length;
}

// A byte shown as an escape, that escape's backslash escaped for JSON.
void append_shown_escape(std::string& json, unsigned char byte) {
    if (byte == '\n') {
        json += "\\\\n";
    } else if (byte == '\t') {
        json += "\\\\t";
    } else {
        constexpr const char* digits = "0123456789abcdef";
        json += "\\\\x";
        json += digits[byte >> 4];
        json += digits[byte & 0xf];
    }
}

}  // namespace

void kel_append_shown_json(std::string& json, std::string_view text) {
    json += '"';
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += static_cast<char>(byte);
            ++at;
        } else if (byte < 0x20 || byte == 0x7f) {
            append_shown_escape(json, byte);
            ++at;
        } else if (byte < 0x80) {
            json += static_cast<char>(byte);
            ++at;
        } else if (const std::size_t length = utf8_length(text, at)) {
            json.append(text.data() + at, length);
            at += length;
        } else {
            append_shown_escape(json, byte);
            ++at;
        }
    }
    json += '"';
}
