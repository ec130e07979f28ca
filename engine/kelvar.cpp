/*
 * Keeps string variables in one static list of slots that each lookup scans from the front, so the
 * lowest slot with a matching name wins. Assignment reuses or adds slots, and the sweep frees them
 * by resetting the name alone, leaving the old value text in place until reuse.
 */
#include "kelvar.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace {

constexpr std::uint32_t growth_step = 128;

struct kel_var_slot {
    std::string name = KEL_UNDEFINED;
    std::string value = KEL_UNDEFINED;

    bool is_free() const { return name == KEL_UNDEFINED; }
    bool is_string_temporary() const { return name.starts_with(KEL_STRING_PREFIX); }
};

// A deque, so that growing the table never moves the strings that
// kel_var_get has handed out.
std::deque<kel_var_slot>& kel_variables() {
    static std::deque<kel_var_slot> slots(growth_step);
    return slots;
}

kel_var_slot* find_slot(const char* name) {
    for (kel_var_slot& slot : kel_variables())
        if (slot.name == name) return &slot;
    return nullptr;
}

// The slot that holds name, else the lowest free slot, else a new one.
kel_var_slot& slot_for_assignment(const char* name) {
    auto& slots = kel_variables();
    kel_var_slot* first_free = nullptr;
    for (kel_var_slot& slot : slots) {
        if (slot.name == name) return slot;
        if (first_free == nullptr && slot.is_free()) first_free = &slot;
    }
    // Reached only after the whole scan, since the name may sit behind a gap left by the sweep.
    if (first_free != nullptr) return *first_free;
    const std::size_t old_count = slots.size();
    slots.resize(old_count + growth_step);
    // With 128 slots all taken, the table grows to 256 and slot 128 is returned.
    return slots[old_count];
}

// Free slots are skipped because their leftover values must not keep a temporary alive.
bool is_referred_to(const std::string& temporary_name) {
    for (const kel_var_slot& slot : kel_variables())
        if (!slot.is_free() && slot.value == temporary_name) return true;
    return false;
}

}  // namespace

const char* kel_var_get(const char* name) {
    const kel_var_slot* slot = find_slot(name);
    return slot != nullptr ? slot->value.c_str() : KEL_UNDEFINED;
}

int kel_var_set(const char* name, const char* value) {
    kel_var_slot& slot = slot_for_assignment(name);
    slot.name = name;
    slot.value = value;
    return 0;
}

int kel_var_mv(const char* old_name, const char* new_name) {
    kel_var_slot* slot = find_slot(old_name);
    if (slot == nullptr) {
        std::fprintf(stderr, "[kelvar] kel_mv: variable %s not found!\n", old_name);
        return -1;
    }
    // The value stays in its slot, so text already handed out for it remains valid.
    slot->name = new_name;
    return 0;
}

int kel_var_remove_orphans() {
    // One pass in slot order: if slot 1 is an unreferenced temporary holding the name of slot 0's
    // temporary, this call frees slot 1 and the next frees slot 0.
    for (kel_var_slot& slot : kel_variables())
        if (slot.is_string_temporary() && !is_referred_to(slot.name)) slot.name = KEL_UNDEFINED;
    return 0;
}

std::uint32_t kel_variables_count() { return static_cast<std::uint32_t>(kel_variables().size()); }

void kel_var_reset_table() {
    // Destroys the strings, so pointers from kel_var_get end here.
    kel_variables().clear();
    kel_variables().resize(growth_step);
}
