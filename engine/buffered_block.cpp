// Most blocks of a page write a variable, <@?g name@>, or set one,
// <@?s name value@>. When such a block lies whole in the input's buffer it
// is run here at once, with the effects that the block processor, the
// dispatcher and the handler would have had one byte at a time: the value
// written or stored, the flush, the sweep at the block's end, the two tape
// slots that are read back, and the input taken up to the '>'. Every other
// shape of block, and one that a refill cuts, goes the long way.
#include "buffered_block.h"

#include <array>
#include <optional>
#include <string_view>

#include "byte_scan.h"
#include "kelcommands.h"
#include "kelvar.h"

namespace {

// Bytes that end a name or cannot begin a value: the readers' separators
// and the '?' of a nested command. The breaks of the get and set handlers'
// names are among the separators.
constexpr kel_byte_table not_in_name = kel_byte_table_of({KEL_SEPARATORS, "?"});
// Bytes that end a set's value: its break set, and what the reader stops at.
constexpr kel_byte_table end_of_value = kel_byte_table_of({std::string_view("@\xff\0?", 4)});

constexpr std::string_view closing = "@>";

std::string_view text_of(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The name at the start of bytes, when one is there and the byte after it is at.
std::optional<std::string_view> name_before(std::span<const unsigned char> bytes, unsigned char at) {
    const std::size_t length = kel_first_of(bytes, not_in_name);
    if (length == 0 || length == bytes.size() || bytes[length] != at) return std::nullopt;
    return text_of(bytes.first(length));
}

bool closes_at(std::span<const unsigned char> bytes, std::size_t at) {
    return at + closing.size() <= bytes.size() && bytes[at] == '@' && bytes[at + 1] == '>';
}

// The block's bytes after "?g ", or 0 when they are not a name and the closing tag.
std::size_t run_get(std::span<const unsigned char> rest, kel_out_stream& out) {
    const std::optional<std::string_view> name = name_before(rest, '@');
    if (!name || !closes_at(rest, name->size()) || !kel_command_may_run()) return 0;
    out.write(kel_var_value(*name));
    out.flush();
    return name->size() + closing.size();
}

// The block's bytes after "?s ", or 0 when they are not a name, one space, a
// value that begins with no separator, and the closing tag.
std::size_t run_set(std::span<const unsigned char> rest, kel_out_stream& out) {
    const std::optional<std::string_view> name = name_before(rest, ' ');
    if (!name) return 0;
    const std::span<const unsigned char> after = rest.subspan(name->size() + 1);
    const std::size_t length = kel_first_of(after, end_of_value);
    if (!closes_at(after, length) || !kel_command_may_run()) return 0;
    // A value beginning with a separator would lose it to the reader's skip.
    if (length == 0 || not_in_name[after[0]]) return 0;
    kel_var_assign(*name, text_of(after.first(length)));
    out.flush();
    return name->size() + 1 + length + closing.size();
}

}  // namespace

bool kel_compose_buffered_block(kel_in_stream& in, kel_out_stream& out, kel_tape& tape) {
    constexpr std::size_t command = 3;  // "?g " or "?s "
    const std::span<const unsigned char> ahead = in.buffered();
    if (ahead.size() < command || ahead[0] != '?' || ahead[2] != ' ') return false;
    const std::span<const unsigned char> rest = ahead.subspan(command);
    const std::size_t ran = ahead[1] == 'g' ? run_get(rest, out) : ahead[1] == 's' ? run_set(rest, out) : 0;
    if (ran == 0) return false;
    kel_var_remove_orphans();
    kel_record_on_tape(tape, in.position(), ahead.first(command + ran));
    in.advance(command + ran);
    return true;
}
