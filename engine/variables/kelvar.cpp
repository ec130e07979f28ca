/*
 * Stores, looks up, renames and frees named string values in numbered slots, and keeps the indexes
 * beside the slots in step with them. A slot is either free, with its number in free_slots, or
 * defined, with its name in by_name or other_carriers and any temporary-prefixed name or value
 * also recorded in temporaries or referrers. Changes that touch a defined slot's name take it out
 * of the indexes first, rewrite it through change_slot so that a trace sees both states, and enter
 * it again under its new name. Reads and assignments ask the work meter before they start, and the
 * sweep asks it once there are temporaries to visit.
 */
#include "kelvar.h"

#include <cstdio>
#include <functional>
#include <queue>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "diagnostics.h"
#include "kelvar_index.h"
#include "kelvar_slots.h"
#include "kelvar_trace.h"
#include "message_report.h"

// The table behaves as if every operation scanned all slots from index 0, but
// keeps indexes beside the slots so that no operation depends on the table's
// size: a template that explodes a long list, or a run that sets thousands of
// variables across its pages, must not slow down quadratically.

namespace {

bool is_free_name(std::string_view name) { return name == KEL_UNDEFINED; }

// Changes slot index through change, telling a watching run's trace.
template <typename Change>
void change_slot(kel_var_table& t, std::uint32_t index, Change change) {
    // The trace is called on both sides of the change because the old text is gone once change has
    // run.
    if (t.trace != nullptr) [[unlikely]]
        t.trace->slot_leaving(t, index);
    change(t.slots[index]);
    if (t.trace != nullptr) [[unlikely]]
        t.trace->slot_entered(t, index);
}

bool has_temporary_prefix(std::string_view text) { return text.starts_with(KEL_STRING_PREFIX); }

// Values without the temporary prefix are skipped: they can't equal a temporary's name, so they
// would only fill the map.
void count_referrer(kel_var_table& t, std::string_view value) {
    if (!has_temporary_prefix(value)) return;
    auto found = t.referrers.find(value);
    if (found == t.referrers.end())
        t.referrers.emplace(std::string(value), 1);
    else
        ++found->second;
}

void uncount_referrer(kel_var_table& t, std::string_view value) {
    if (!has_temporary_prefix(value)) return;
    // The lookup result is used unchecked, so each uncount must match an earlier count of the same
    // text. An entry is erased at zero because is_referred_to tests for presence alone.
    const auto found = t.referrers.find(value);
    if (--found->second == 0) t.referrers.erase(found);
}

bool is_referred_to(const kel_var_table& t, const std::string& name) { return t.referrers.contains(name); }

std::size_t name_position(const kel_var_table& t, std::string_view name) {
    return t.by_name.position(name, [&](std::uint32_t index) -> std::string_view { return t.slots[index].name; });
}

// With the name already at slot 5, indexing slot 3 makes 3 the lowest and moves 5 to
// other_carriers; indexing slot 8 instead leaves 5 in place and puts 8 there.
void index_name(kel_var_table& t, const std::string& name, std::uint32_t index) {
    const std::size_t position = name_position(t, name);
    if (position == kel_name_index::npos) {
        t.by_name.insert(name, index);
        return;
    }
    std::uint32_t& lowest = t.by_name.slot_at(position);
    if (index < lowest) std::swap(index, lowest);
    t.other_carriers[name].insert(index);
}

// The name must be indexed for this slot, since position is used without a test for npos.
void unindex_name(kel_var_table& t, const std::string& name, std::uint32_t index) {
    const std::size_t position = name_position(t, name);
    // Testing for an empty map first spares hashing the name again in a table where no two slots
    // share a name.
    const auto others = t.other_carriers.empty() ? t.other_carriers.end() : t.other_carriers.find(name);
    if (others == t.other_carriers.end()) {
        t.by_name.erase_at(position);
        return;
    }
    std::set<std::uint32_t>& rest = others->second;
    std::uint32_t& lowest = t.by_name.slot_at(position);
    if (lowest == index) {
        // rest has at least one member here, because a set that runs empty is erased below. Its
        // smallest member becomes the slot that lookups find.
        lowest = *rest.begin();
        rest.erase(rest.begin());
    } else {
        rest.erase(index);
    }
    if (rest.empty()) t.other_carriers.erase(others);
}

// Records a slot that has just become defined with its current name and value.
void enter_defined(kel_var_table& t, std::uint32_t index) {
    const kel_var_slot& slot = t.slots[index];
    index_name(t, slot.name, index);
    if (has_temporary_prefix(slot.name)) t.temporaries.insert(index);
    count_referrer(t, slot.value);
}

// Forgets a defined slot that is about to be renamed or freed.
void leave_defined(kel_var_table& t, std::uint32_t index) {
    // Must run while the slot still holds its old name and value, as both are the keys of what is
    // removed.
    const kel_var_slot& slot = t.slots[index];
    unindex_name(t, slot.name, index);
    if (has_temporary_prefix(slot.name)) t.temporaries.erase(index);
    uncount_referrer(t, slot.value);
}

// Leaves the slot on the heap, for a caller that writes to it but keeps it free. Growing first
// means top() always has something to return.
std::uint32_t lowest_free_slot(kel_var_table& t) {
    if (t.free_slots.empty()) t.grow();
    return t.free_slots.top();
}

std::uint32_t take_lowest_free_slot(kel_var_table& t) {
    const std::uint32_t index = lowest_free_slot(t);
    t.free_slots.pop();
    return index;
}

// Only for a name known to be defined; find_defined is the one that copes with a missing name.
std::uint32_t lowest_defined(kel_var_table& t, std::string_view name) {
    return t.by_name.slot_at(name_position(t, name));
}

const kel_var_slot* find_defined(kel_var_table& t, std::string_view name) {
    const std::size_t position = name_position(t, name);
    return position == kel_name_index::npos ? nullptr : &t.slots[t.by_name.slot_at(position)];
}

// The first slot named name, which for the free name is the lowest free slot.
const kel_var_slot* find_slot(kel_var_table& t, std::string_view name) {
    if (!is_free_name(name)) return find_defined(t, name);
    return t.free_slots.empty() ? nullptr : &t.slots[t.free_slots.top()];
}

void assign_value(kel_var_table& t, std::uint32_t index, std::string_view value) {
    change_slot(t, index, [&](kel_var_slot& slot) {
        // The old value is uncounted before it is overwritten, since its text is the key to its
        // count.
        uncount_referrer(t, slot.value);
        slot.value = value;
        count_referrer(t, slot.value);
    });
}

// The slot keeps whatever value it had while free, such as one left by release or assigned to the
// free name, so enter_defined has to count that value too. Renaming free to free changes nothing.
int rename_free_slot(kel_var_table& t, const char* new_name) {
    if (is_free_name(new_name)) return 0;
    const std::uint32_t index = take_lowest_free_slot(t);
    change_slot(t, index, [&](kel_var_slot& slot) { slot.name = new_name; });
    enter_defined(t, index);
    return 0;
}

// Frees the slot but leaves its value text in place; the value no longer counts as a reference.
void release(kel_var_table& t, std::uint32_t index) {
    leave_defined(t, index);
    change_slot(t, index, [](kel_var_slot& slot) { slot.name = KEL_UNDEFINED; });
    t.free_slots.push(index);
}

}  // namespace

kel_var_table::kel_var_table(kel_reporter& reporter_of_run) : reporter(reporter_of_run) { grow(); }

void kel_var_table::grow() {
    const std::uint32_t old_count = slots.size();
    slots.grow(growth_step);
    // The new numbers are all higher than the existing ones, so a table of 128 slots continues
    // with 128 to 255.
    for (std::uint32_t i = old_count; i < old_count + growth_step; ++i) free_slots.push(i);
}

std::string_view kel_var_value(kel_var_table& t, std::string_view name) {
    // The charge is that of a full scan, whatever the index lookup really costs. When it is
    // refused the answer is KEL_UNDEFINED and the trace hears nothing.
    if (!kel_may_work(t.meter, [&] { return t.slots.size() + name.size(); })) return KEL_UNDEFINED;
    const kel_var_slot* slot = find_slot(t, name);
    std::string_view value = KEL_UNDEFINED;
    // The value's length is charged separately once it is known, so a set variable can still read
    // as KEL_UNDEFINED; kel_var_is_set asks no meter.
    if (slot != nullptr && kel_may_work(t.meter, [&] { return slot->value.size(); })) value = slot->value;
    if (t.trace != nullptr && t.trace->recording()) [[unlikely]]
        t.trace->answered_value(name, value);
    return value;
}

// data() ends in a NUL because the view covers either a whole std::string or the KEL_UNDEFINED
// literal.
const char* kel_var_get(kel_var_table& t, const char* name) { return kel_var_value(t, name).data(); }

bool kel_var_is_set(kel_var_table& t, std::string_view name) {
    const bool set = find_slot(t, name) != nullptr;
    if (t.trace != nullptr && t.trace->recording()) [[unlikely]]
        t.trace->answered_is_set(name, set);
    return set;
}

int kel_var_assign(kel_var_table& t, std::string_view name, std::string_view value) {
    // A refused assignment returns -1 and leaves the table as it was.
    if (!kel_may_work(t.meter, [&] { return t.slots.size() + name.size() + value.size(); })) return -1;
    if (t.trace != nullptr && t.trace->recording()) [[unlikely]]
        t.trace->assigned(name, value);
    if (is_free_name(name)) {
        // The first slot of that name is the lowest free one, which stays free.
        change_slot(t, lowest_free_slot(t), [&](kel_var_slot& slot) { slot.value = value; });
        return 0;
    }
    if (const std::size_t position = name_position(t, name); position != kel_name_index::npos) {
        assign_value(t, t.by_name.slot_at(position), value);
        return 0;
    }
    const std::uint32_t index = take_lowest_free_slot(t);
    change_slot(t, index, [&](kel_var_slot& slot) {
        slot.name = name;
        slot.value = value;
    });
    // Indexing waits until name and value are both written, because enter_defined reads them from
    // the slot.
    enter_defined(t, index);
    return 0;
}

int kel_var_set(kel_var_table& t, const char* name, const char* value) { return kel_var_assign(t, name, value); }

// A new name that is already in use is not merged or overwritten. With x in slot 2 and y in slot
// 5, moving x to y makes y read slot 2, and slot 5 shows again once slot 2 is renamed or freed.
int kel_var_mv(kel_var_table& t, const char* old_name, const char* new_name) {
    const bool found = find_slot(t, old_name) != nullptr;
    if (t.trace != nullptr && t.trace->recording()) [[unlikely]]
        t.trace->answered_move(old_name, new_name, found);
    if (!found) {
        kel_diagnose<kel_message::variable_not_found>(t.reporter, old_name);
        return -1;
    }
    if (is_free_name(old_name)) return rename_free_slot(t, new_name);
    const std::uint32_t index = lowest_defined(t, old_name);
    leave_defined(t, index);
    change_slot(t, index, [&](kel_var_slot& slot) { slot.name = new_name; });
    if (is_free_name(new_name))
        t.free_slots.push(index);
    else
        enter_defined(t, index);
    return 0;
}

int kel_var_sweep_temporaries(kel_var_table& t) {
    const bool traced = t.trace != nullptr && t.trace->recording();
    const std::size_t had = t.temporaries.size();
    // Every block ends with this sweep, and most blocks leave no temporary.
    if (had != 0 && kel_may_work(t.meter, [&] { return t.slots.size(); })) {
        // Each temporary is judged when visited, so releasing one can still
        // release a temporary that only it referred to, if that one comes later.
        for (auto next = t.temporaries.begin(); next != t.temporaries.end();) {
            // The iterator steps on before release erases this index from the set, which would
            // invalidate an iterator still standing on it.
            const std::uint32_t index = *next++;
            // If slot 3 is a temporary whose value names the temporary in slot 7, freeing 3 lets 7
            // go in the same sweep; with the two swapped, the one referred to waits for the next
            // sweep. A temporary holding its own name keeps itself alive.
            if (!is_referred_to(t, t.slots[index].name)) release(t, index);
        }
    }
    if (traced) [[unlikely]]
        t.trace->swept(had != 0, t.temporaries.size() != had);
    return 0;
}

void kel_var_clear(kel_var_table& t) {
    // Told first, while the trace can still read the slots. The reporter, meter and trace stay
    // attached, but text handed out earlier is no longer valid.
    if (t.trace != nullptr) [[unlikely]]
        t.trace->table_cleared(t);
    t.slots = {};
    t.by_name = {};
    t.other_carriers.clear();
    t.free_slots = {};
    t.temporaries.clear();
    t.referrers.clear();
    t.grow();
}

std::uint32_t kel_variables_count(const kel_var_table& t) {
    if (t.trace != nullptr && t.trace->recording()) [[unlikely]]
        t.trace->answered_count(t.slots.size());
    return t.slots.size();
}

void kel_var_rebuild_indexes(kel_var_table& t) {
    t.by_name = {};
    t.other_carriers.clear();
    t.free_slots = {};
    t.temporaries.clear();
    t.referrers.clear();
    // Going upwards, the first slot met with a name is its lowest, and later ones go to
    // other_carriers. No slot is changed, so the trace is not told.
    for (std::uint32_t index = 0; index < t.slots.size(); ++index) {
        if (is_free_name(t.slots[index].name))
            t.free_slots.push(index);
        else
            enter_defined(t, index);
    }
}
