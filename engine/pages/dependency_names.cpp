#include "dependency_names.h"

#include <algorithm>
#include <array>

namespace {

// Each byte's class, looked up once per byte: a site's record spells some
// hundred thousand names, almost all of them plain. Both tools take the
// bytes as_is into a name as they are, once "~" at the start, "[...]" and
// "(...)" at the end are ruled out; the escaped ones (the space, "#", "$",
// "%", ":", "=" and the backslash) need the care below.
enum byte_class : unsigned char { refused, as_is, escaped, bracket };

constexpr std::array<byte_class, 256> byte_classes = [] {
    std::array<byte_class, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const char byte = static_cast<char>(c);
        if (byte == '[' || byte == '(')
            classes[c] = bracket;
        else if (byte == ' ' || byte == '#' || byte == '$' || byte == '%' || byte == ':' || byte == '=' || byte == '\\')
            classes[c] = escaped;
        else if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("+,/_.~){}@]!-").find(byte) != std::string_view::npos)
            classes[c] = as_is;
    }
    return classes;
}();

// A name of bytes taken as they are, which most names are.
bool all_as_is(std::string_view name) {
    if (name.empty() || name.front() == '~') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return byte_classes[static_cast<unsigned char>(c)] == as_is; });
}

// make expands "[...]" against the files that are there, and reads
// "lib(member)" as a member of an archive.
bool make_reads_otherwise(std::string_view name) {
    const std::size_t open = name.find('[');
    if (open != std::string_view::npos && name.find(']', open + 1) != std::string_view::npos) return true;
    return name.ends_with(')') && name.find('(') != std::string_view::npos;
}

// A backslash is itself unless something after it is escaped: before a
// space both tools halve a run of them, before "%" make does in a target;
// before "#" and ":" and at the end of a line they part ways.
bool backslashes_spelled(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') continue;
        if (i + 1 == name.size() || name[i + 1] == '#' || name[i + 1] == ':') return false;
    }
    return true;
}

bool spellable(std::string_view name, kel_dependency_role role) {
    const bool bytes_fit = std::all_of(name.begin(), name.end(), [role](char c) {
        if (c == '=') return role == kel_dependency_role::target;
        return byte_classes[static_cast<unsigned char>(c)] != refused;
    });
    return !name.empty() && bytes_fit && !make_reads_otherwise(name) && backslashes_spelled(name);
}

}  // namespace

bool kel_spell_dependency_name(std::string_view name, kel_dependency_role role, std::string& out) {
    if (all_as_is(name)) {
        out += name;
        return true;
    }
    if (!spellable(name, role)) return false;
    const bool target = role == kel_dependency_role::target;
    // make takes "~" at the start of a name for a home directory.
    if (name.front() == '~') out += "./";
    std::size_t backslashes = 0;
    for (const char c : name) {
        if (c == ' ' || c == '#' || c == ':' || (c == '%' && target)) {
            // The backslashes before it are doubled, since the tools read
            // every two there as one.
            out.append(backslashes, '\\');
            out += '\\';
            out += c;
        } else if (c == '$') {
            out += "$$";
        } else if (c == '=') {
            out += "$(if 1,=)";  // make would take the rule for an assignment; ninja skips targets
        } else {
            out += c;
        }
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    return true;
}
