// Tables of texts by name: each entry stands at its name's place, so that a
// name finds its text without a search. The engine's message tables and the
// front ends' texts are both made of them.
#pragma once

#include <cstddef>

// A text of a table, with the name it is raised by.
template <typename Name>
struct kel_named_text {
    Name name;
    const char* text;
};

// Whether every entry stands at its name's place; last is the table's last
// name, so that a name left out shows too.
template <typename Table, typename Name>
constexpr bool kel_table_in_order(const Table& table, Name last) {
    for (std::size_t at = 0; at < table.size(); ++at)
        if (static_cast<std::size_t>(table[at].name) != at) return false;
    return static_cast<std::size_t>(last) + 1 == table.size();
}
