// The table of named string variables of a run.
//
// Names and values are NUL-terminated byte strings. The table lives as long
// as its context and is shared by every page of a run.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvar_index.h"
#include "kelvar_slots.h"
#include "work_meter.h"

class kel_reporter;
class kel_var_trace;

// The name of a free slot, and the value of a variable that is not set.
inline constexpr const char* KEL_UNDEFINED = "KEL_UNDEFINED";
// Names with this prefix are string temporaries, released by the sweep.
inline constexpr const char* KEL_STRING_PREFIX = "KEL_STRING_";

struct kel_var_slot {
    std::string name = KEL_UNDEFINED;
    std::string value = KEL_UNDEFINED;
};

// The table behaves as if every operation scanned all slots from index 0, but
// keeps indexes beside the slots so that no operation depends on the table's
// size: a template that explodes a long list, or a run that sets thousands of
// variables across its pages, must not slow down quadratically. Its fields
// are the operations' own, below.
struct kel_var_table {
    // Diagnostics go to reporter.
    explicit kel_var_table(kel_reporter& reporter);
    kel_var_table(const kel_var_table&) = delete;
    kel_var_table& operator=(const kel_var_table&) = delete;

    static constexpr std::uint32_t growth_step = 128;
    void grow();

    struct text_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    template <typename T>
    using text_map = std::unordered_map<std::string, T, text_hash, std::equal_to<>>;

    kel_reporter& reporter;
    // Bounds the work of every operation and of every composition in the
    // table's context; null: nothing is bounded. Held here, where it is
    // tested most often.
    kel_work_meter meter = nullptr;
    // A watching run's trace of the table, told of every change and answer; null: none.
    kel_var_trace* trace = nullptr;
    kel_slot_store<kel_var_slot> slots;
    // The lowest defined slot of each name. Free slots are found through free_slots instead.
    kel_name_index by_name;
    // The other slots of a name that a rename gave to more than one slot.
    text_map<std::set<std::uint32_t>> other_carriers;
    // Every free slot, lowest on top. A slot only ever stops being free as the
    // lowest one, so nothing but the top is ever taken out.
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> free_slots;
    // Defined slots named with the temporary prefix, in the order the sweep visits them.
    std::set<std::uint32_t> temporaries;
    // For each value with the temporary prefix, how many defined slots hold it:
    // only such a value can keep a temporary alive.
    text_map<std::uint32_t> referrers;
};

// The value of the first slot named name, or KEL_UNDEFINED. The text belongs
// to the table: it stays valid until the same slot is assigned again.
const char* kel_var_get(kel_var_table& table, const char* name);

// Assigns value to name, taking the lowest free slot for a new variable and
// growing the table by 128 slots when none is free. Returns 0.
int kel_var_set(kel_var_table& table, const char* name, const char* value);

// kel_var_get and kel_var_set for callers that know the lengths already, which
// spares measuring each string again. Neither name nor value may hold a NUL;
// the view returned ends where a NUL follows it, as kel_var_get's text does.
std::string_view kel_var_value(kel_var_table& table, std::string_view name);
int kel_var_assign(kel_var_table& table, std::string_view name, std::string_view value);

// Whether a slot is named name: a variable can hold the text KEL_UNDEFINED.
bool kel_var_is_set(kel_var_table& table, std::string_view name);

// Renames the first slot named old_name. Returns -1, with a diagnostic on
// standard error, when there is none.
int kel_var_mv(kel_var_table& table, const char* old_name, const char* new_name);

// Frees every string temporary whose name no defined variable holds as its value.
int kel_var_sweep_temporaries(kel_var_table& table);
// Every block ends with this sweep, and most blocks leave no temporary and
// run with no trace: that case costs two tests, inline.
inline int kel_var_remove_orphans(kel_var_table& table) {
    if (table.trace == nullptr && table.temporaries.empty()) [[likely]]
        return 0;
    return kel_var_sweep_temporaries(table);
}

// Forgets every variable: the table is then as a new one is.
void kel_var_clear(kel_var_table& table);

// The number of slots, free ones included.
std::uint32_t kel_variables_count(const kel_var_table& table);

// Makes every index again from the slots alone, once slots have been put
// back as they were at some earlier moment.
void kel_var_rebuild_indexes(kel_var_table& table);
