// Fuzz target: the argument readers, reading one argument after another
// until the input ends.
//
// Input: one byte that picks the reader (word, list or tail break set, the
// quoted string, separator skipping, or a command spliced into a word), then
// the bytes to read. A "?" in a word runs the nested command, with all the
// engine behind it, over files in memory as in the composer target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine_sandbox.h"
#include "kelcommands.h"

namespace {

bool is_separator(int c) { return c == ' ' || c == '\n' || c == ',' || c == ';' || c == '@' || c == '\0' || c == 255; }

void check(bool holds) {
    if (!holds) std::abort();
}

// A word without a nested command holds no break character and begins with
// no separator; every result ends at its first NUL.
void check_word(const std::string& word, const kel_break_set& breaks, bool ran_command) {
    check(std::strlen(word.c_str()) == word.size());
    if (ran_command) return;
    for (char c : word) check(!char_in_array(static_cast<unsigned char>(c), breaks));
    check(word.empty() || !is_separator(static_cast<unsigned char>(word[0])));
}

const kel_break_set& break_set(unsigned choice) {
    switch (choice) {
    case 0: return KEL_WORD_BREAK_SET;
    case 1: return KEL_LIST_BREAK_SET;
    default: return KEL_CHARS_TO_BREAK_VALUE;
    }
}

// One read; false once it consumed nothing, at the end of input.
bool read_once(kel_context& ctx, unsigned choice, kel_in_stream& in, std::string_view data) {
    const std::uint64_t before = in.position();
    const auto read_so_far = [&] { return data.substr(before, in.position() - before); };
    if (choice <= 2) {
        const std::string word = kel_commands_get_value(ctx, in, break_set(choice));
        check_word(word, break_set(choice), read_so_far().find('?') != std::string_view::npos);
    } else if (choice == 3) {
        const std::string text = kel_commands_get_string(ctx, in);
        check(std::strlen(text.c_str()) == text.size() && text.size() <= read_so_far().size());
    } else if (choice == 4) {
        const int c = kel_commands_skip_separator_chars(in);
        check(c == kel_in_stream::end_of_input || !is_separator(c));
    } else {
        std::string word = "pre";
        int current = '?';
        check(kel_commands_check_for_command(ctx, current, word, in) == KEL_COMMAND_SPLICED && current == '@');
        check(word.starts_with("pre"));
    }
    return in.position() != before;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzz_input_scope scope(nullptr, 0);
    const unsigned choice = data[0] % 6;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    kel_in_stream in(text.data(), text.size());
    while (read_once(scope.context(), choice, in, text)) {
    }
    return 0;
}
