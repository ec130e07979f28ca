#include <cstdio>
#include <cstring>

#include "kelcommands.h"
#include "strl.h"
#include "tape.h"

namespace {

// Break sets are built the way a handler builds them: a prefix, then the
// global set appended, in a zeroed buffer of which the first four bytes count.
kel_break_set make_break_set(const char* prefix) {
    char buffer[69] = {};
    util::strlcpy(buffer, prefix, sizeof buffer);
    util::strlcat(buffer, "@\xff", sizeof buffer);
    kel_break_set set;
    std::memcpy(set.data(), buffer, set.size());
    return set;
}

bool is_separator(int c) {
    switch (c) {
    case ' ': case '\n': case ',': case ';': case '@': case '\0': case 255: return true;
    default: return false;
    }
}

// A reader's result stops at its first NUL for every consumer.
std::string up_to_nul(std::string text) {
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Runs read and reports exhausted memory with message, once, before passing it on.
template <typename Read>
auto reporting_memory(const char* message, Read read) {
    try {
        return read();
    } catch (const kel_out_of_memory_reported&) {
        throw;
    } catch (const std::bad_alloc&) {
        std::fputs(message, stderr);
        throw kel_out_of_memory_reported{};
    }
}

constexpr const char* reader_out_of_memory = "[kelcommands] kel_commands_get_value: CRITICAL OUT-OF-MEMORY, FUCK!\n";

}  // namespace

const kel_break_set KEL_CHARS_TO_BREAK_VALUE = make_break_set("");
const kel_break_set KEL_WORD_BREAK_SET = make_break_set(" ");
const kel_break_set KEL_LIST_BREAK_SET = make_break_set(",; ");

int char_in_array(int c, const kel_break_set& set) {
    for (unsigned char b : set)
        if (c == b) return 1;
    return 0;
}

int kel_commands_skip_separator_chars(kel_in_stream& in) {
    int c = in.get();
    while (c != kel_in_stream::end_of_input && is_separator(c)) c = in.get();
    return c;
}

std::string kel_commands_get_value(kel_in_stream& in, const kel_break_set& breaks) {
    return reporting_memory(reader_out_of_memory, [&] {
        std::string word;
        int c = kel_commands_skip_separator_chars(in);
        while (c != kel_in_stream::end_of_input && !char_in_array(c, breaks)) {
            // After a nested command, c is '@', which ends every word.
            if (kel_commands_check_for_command(c, word, in) == 1328) continue;
            word.push_back(static_cast<char>(c));
            c = in.get();
        }
        return up_to_nul(std::move(word));
    });
}

std::string kel_commands_get_string(kel_in_stream& in) {
    return reporting_memory(reader_out_of_memory, [&] {
        std::string text;
        int previous = 'a';
        for (int c = in.get(); c != kel_in_stream::end_of_input; c = in.get()) {
            if (c == '"' && previous != '\\') break;
            if (c == '"')
                text.back() = '"';  // the backslash stored last
            else
                text.push_back(static_cast<char>(c));
            previous = c;
        }
        return up_to_nul(std::move(text));
    });
}

int kel_commands_check_for_command(int& current, std::string& word, kel_in_stream& in) {
    if (current != '?') return 132;
    reporting_memory("[kelcommands] kel_commands_check_for_command: CRITICAL OUT-OF-MEMORY.\n", [&] {
        kel_out_stream capture(kel_sink::capture);
        if (kel_command_processor(in, capture) != 0) {
            std::fputs("[kelcommands] kel_commands_check_for_command: command, passed as argument, didn't return "
                       "success. Going on.\n",
                       stderr);
        }
        capture.flush();
        word.append(capture.captured());
        return 0;
    });
    current = '@';
    return 1328;
}
