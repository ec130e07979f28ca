/*
 * Keeps a running fingerprint of a variable table, records the operations done on it as compact
 * steps, and replays them later. Around a change, slot_leaving takes the old slot's hashes out of
 * the sums and slot_entered adds the new ones. Answers that earlier steps already settle are
 * tracked in known_ and left out of the recording. A checked replay saves slots through the same
 * hooks, so that put_back can undo it at the first answer that differs.
 */
#include "kelvar_trace.h"

#include <functional>
#include <utility>

#include "kelvar.h"

namespace {

// Each operation here can be undone, so two different inputs never give the same result; 0 gives
// 0.
std::uint64_t mixed(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) {
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return hash;
}

bool is_default(const kel_var_slot& slot) { return slot.name == KEL_UNDEFINED && slot.value == KEL_UNDEFINED; }

// The two hashes of a slot: one from the library's string hash, one from
// FNV-1a, so that a collision of one is not a collision of both.
std::uint64_t first_hash(std::uint32_t index, const kel_var_slot& slot) {
    const std::hash<std::string_view> hash;
    // The value's hash is mixed before the xor: otherwise a slot whose name equals its value would
    // cancel out to the same hash for any text.
    return mixed(index + 0x9e3779b97f4a7c15ULL * (hash(slot.name) ^ mixed(hash(slot.value))));
}

std::uint64_t second_hash(std::uint32_t index, const kel_var_slot& slot) {
    std::uint64_t hash = fnv1a(slot.name, 0xcbf29ce484222325ULL ^ index);
    // The separator keeps name "ab" with value "c" from hashing like name "a" with value "bc".
    hash = fnv1a("\xff", hash);
    return mixed(fnv1a(slot.value, hash));
}

// Answers about the free name change whenever a slot is taken or freed.
bool is_free_name(std::string_view name) { return name == KEL_UNDEFINED; }

}  // namespace

kel_var_fingerprint kel_var_trace::fingerprint() const {
    return {sum_first_ ^ mixed(slot_count_), sum_second_ + slot_count_};
}

void kel_var_trace::record_into(std::vector<kel_var_step>* steps, kel_text_pool* texts) {
    // A pending value belongs to the last step of the old recording, so it is stored before steps_
    // and texts_ change.
    if (steps_ != nullptr) keep_pending_value();
    steps_ = steps;
    texts_ = texts;
    forget_known();
}

void kel_var_trace::slot_leaving(const kel_var_table& table, std::uint32_t index) {
    const kel_var_slot& slot = table.slots[index];
    // Comes before the default test, because a default slot that is about to be filled must be put
    // back as default. Only an index's first change is saved.
    if (saving_ && saved_indexes_.insert(index).second) saved_.push_back({index, slot.name, slot.value});
    if (is_default(slot)) return;
    if (recording() && slot.name.starts_with(KEL_STRING_PREFIX))
        if (const std::optional<std::uint32_t> name = texts_->find(slot.name)) leaving_temporaries_.push_back(*name);
    // Unsigned sums wrap, so this exactly undoes slot_entered, provided the slot still holds its
    // old name and value.
    sum_first_ -= first_hash(index, slot);
    sum_second_ -= second_hash(index, slot);
}

void kel_var_trace::slot_entered(const kel_var_table& table, std::uint32_t index) {
    const kel_var_slot& slot = table.slots[index];
    slot_count_ = table.slots.size();
    if (is_default(slot)) return;
    sum_first_ += first_hash(index, slot);
    sum_second_ += second_hash(index, slot);
}

// Must run while the slots still hold their old contents. A default slot is not marked as saved
// here, so slot_leaving can still save it if it changes later.
void kel_var_trace::table_cleared(const kel_var_table& table) {
    for (std::uint32_t index = 0; index < table.slots.size(); ++index) {
        const kel_var_slot& slot = table.slots[index];
        if (saving_ && !is_default(slot) && saved_indexes_.insert(index).second)
            saved_.push_back({index, slot.name, slot.value});
    }
    // Default slots add nothing to the sums, so a cleared table sums to 0 and only its slot count
    // shows in the fingerprint.
    sum_first_ = sum_second_ = 0;
    slot_count_ = kel_var_table::growth_step;
    if (recording()) {
        add({kel_var_step::clear});
        forget_known();
    }
}

// Patches the last step in place, so it must run before another step is pushed; add sees to that.
void kel_var_trace::keep_pending_value() {
    if (!value_pending_) return;
    steps_->back().second = texts_->number_of(pending_value_);
    value_pending_ = false;
}

// Marks the key while asking, so a second call with it returns true. A name numbered 5 has key 10
// for its value and 11 for whether it is set; numbers that fit in a step give keys below 2^30,
// clear of the two sweep keys.
bool kel_var_trace::known(std::uint32_t key) { return !known_.insert(key).second; }

void kel_var_trace::answered_value(std::string_view name, std::string_view value) {
    const std::uint32_t number = texts_->number_of(name);
    if (!is_free_name(name) && known(number * 2)) return;
    add({kel_var_step::value, number, texts_->number_of(value)});
}

void kel_var_trace::answered_is_set(std::string_view name, bool set) {
    const std::uint32_t number = texts_->number_of(name);
    if (!is_free_name(name) && known(number * 2 + 1)) return;
    add({kel_var_step::is_set, number, set ? 1U : 0U});
}

void kel_var_trace::answered_move(std::string_view old_name, std::string_view new_name, bool found) {
    // A move that finds nothing changes nothing: only its answer counts.
    if (!found) {
        // Recorded as "not set", so a checked replay fails if the name is set by then.
        add({kel_var_step::is_set, texts_->number_of(old_name), 0});
        return;
    }
    add({kel_var_step::move, texts_->number_of(old_name), texts_->number_of(new_name)});
    forget_known();
}

void kel_var_trace::answered_count(std::uint32_t count) { add({kel_var_step::count, 0, count}); }

void kel_var_trace::assigned(std::string_view name, std::string_view value) {
    const std::uint32_t number = texts_->number_of(name);
    known_.erase(none_released_key);
    // A name assigned again with nothing asked of the table in between
    // ends as if assigned once, with the last value.
    // The value is kept as a text only once the name is done with: a loop
    // that counts a name down assigns it a new value at every pass.
    if (!steps_->empty() && steps_->back().what() == kel_var_step::assign && steps_->back().first() == number &&
        !is_free_name(name)) {
        // After "3", "2" and "1" are assigned in a row, one step remains: it goes from "3" to "1"
        // when the next step is added, and "2" never enters the pool on its account.
        pending_value_.assign(value);
        value_pending_ = true;
        return;
    }
    add({kel_var_step::assign, number, texts_->number_of(value)});
    if (is_free_name(name)) return;
    // The step itself settles both the value and that the name is set, so later questions about
    // them need no step.
    known_.insert(number * 2);
    known_.insert(number * 2 + 1);
    // A new temporary: the next sweep has something to look at.
    if (name.starts_with(KEL_STRING_PREFIX)) known_.erase(no_temporaries_key);
}

void kel_var_trace::swept(bool had_temporaries, bool released) {
    // A sweep changes only the temporaries it releases: the answers about
    // them alone are asked again.
    const std::vector<std::uint32_t> left = std::exchange(leaving_temporaries_, {});
    if (released) {
        add({kel_var_step::sweep, 0, kel_var_step::released});
        for (const std::uint32_t name : left) {
            known_.erase(name * 2);
            known_.erase(name * 2 + 1);
        }
        // After a release the next sweep may answer differently, so neither remembered sweep
        // answer can stand.
        known_.erase(none_released_key);
        known_.erase(no_temporaries_key);
        return;
    }
    // A sweep that released nothing changed nothing: its answer holds
    // until the table changes.
    if (had_temporaries) {
        if (known(none_released_key)) return;
        add({kel_var_step::sweep, 0, kel_var_step::none_released});
        return;
    }
    if (known(no_temporaries_key)) return;
    add({kel_var_step::sweep, 0, kel_var_step::no_temporaries});
}

namespace {

// Replays one step; false when its answer differs from the recorded one.
bool replay_step(kel_var_table& table, const kel_var_step& step, const kel_text_pool& texts, bool check) {
    const std::string first(texts.text(step.first()));
    switch (step.what()) {
    case kel_var_step::value: return !check || kel_var_value(table, first) == texts.text(step.second);
    case kel_var_step::is_set: return !check || kel_var_is_set(table, first) == (step.second != 0);
    case kel_var_step::move:
        // Only a move that found its name is recorded as a move, so an unset name is a different
        // answer.
        if (!kel_var_is_set(table, first)) return !check;
        kel_var_mv(table, first.c_str(), std::string(texts.text(step.second)).c_str());
        return true;
    case kel_var_step::count: return !check || kel_variables_count(table) == step.second;
    case kel_var_step::assign: kel_var_assign(table, first, texts.text(step.second)); return true;
    case kel_var_step::sweep: {
        if (step.second == kel_var_step::no_temporaries) return !check || table.temporaries.empty();
        if (step.second == kel_var_step::released) {
            kel_var_remove_orphans(table);
            return true;
        }
        // The recorded sweep changed nothing, so an unchecked replay skips it. A checked one has
        // to sweep to find out: if 3 temporaries become 2, the answer differs and kel_var_replay
        // puts the table back.
        if (!check) return true;
        const std::size_t had = table.temporaries.size();
        kel_var_remove_orphans(table);
        return table.temporaries.size() == had;
    }
    case kel_var_step::clear: kel_var_clear(table); return true;
    }
    return true;
}

void put_back(kel_var_table& table, std::uint32_t count, const std::vector<kel_var_saved_slot>& slots) {
    // Slots beyond count were added since and are dropped; slots lost since, as to a clear, are
    // grown back before the saved contents are written.
    if (table.slots.size() > count) table.slots.shrink(count);
    while (table.slots.size() < count) table.slots.grow(kel_var_table::growth_step);
    for (const kel_var_saved_slot& slot : slots) {
        if (slot.index >= count) continue;
        table.slots[slot.index].name = slot.name;
        table.slots[slot.index].value = slot.value;
    }
    // The slots were written directly, without slot_leaving and slot_entered, so the indexes and
    // then the sums are rebuilt from them.
    kel_var_rebuild_indexes(table);
    table.trace->recount(table);
}

}  // namespace

void kel_var_trace::start_saving() {
    saving_ = true;
    saved_.clear();
    saved_indexes_.clear();
}

std::vector<kel_var_saved_slot> kel_var_trace::stop_saving() {
    saving_ = false;
    saved_indexes_.clear();
    return std::move(saved_);
}

void kel_var_trace::recount(const kel_var_table& table) {
    sum_first_ = sum_second_ = 0;
    for (std::uint32_t index = 0; index < table.slots.size(); ++index) slot_entered(table, index);
    // With no slots the loop sets nothing, so the count is set here as well.
    slot_count_ = table.slots.size();
}

bool kel_var_replay(kel_var_table& table, std::span<const kel_var_step> steps, const kel_text_pool& texts, bool check) {
    kel_var_trace& trace = *table.trace;
    const std::uint32_t count = table.slots.size();
    if (check) trace.start_saving();
    for (const kel_var_step& step : steps) {
        if (replay_step(table, step, texts, check)) continue;
        // Reached only with check, since an unchecked step never returns false. Saving has stopped
        // by the time put_back starts writing.
        put_back(table, count, trace.stop_saving());
        return false;
    }
    if (check) trace.stop_saving();
    return true;
}

void kel_var_trace::assume(const kel_var_fingerprint& fingerprint, const kel_var_table& table) {
    // Inverts fingerprint(): with 64 slots and a second of 1000, the sum becomes 936, and
    // fingerprint() gives 1000 again.
    slot_count_ = table.slots.size();
    sum_first_ = fingerprint.first ^ mixed(slot_count_);
    sum_second_ = fingerprint.second - slot_count_;
}

void kel_var_replay_changes(kel_var_table& table, std::span<const kel_var_step> steps, const kel_text_pool& texts) {
    // Untraced while it replays; the trace comes back however the replay ends.
    struct untraced {
        kel_var_table& table;
        // Declared after table because members are initialized in order and this initializer reads
        // table.trace.
        kel_var_trace* trace = std::exchange(table.trace, nullptr);
        ~untraced() { table.trace = trace; }
    } detached{table};
    for (const kel_var_step& step : steps) {
        switch (step.what()) {
        case kel_var_step::value:
        case kel_var_step::is_set:
        case kel_var_step::count: continue;
        case kel_var_step::sweep:
            if (step.second != kel_var_step::released) continue;
            break;
        case kel_var_step::move:
        case kel_var_step::assign:
        case kel_var_step::clear: break;
        }
        replay_step(table, step, texts, false);
    }
}

kel_var_saved_table kel_var_save(const kel_var_table& table) {
    kel_var_saved_table saved{table.slots.size(), {}};
    for (std::uint32_t index = 0; index < table.slots.size(); ++index) {
        const kel_var_slot& slot = table.slots[index];
        if (!is_default(slot)) saved.slots.push_back({index, slot.name, slot.value});
    }
    return saved;
}

void kel_var_load(kel_var_table& table, const kel_var_saved_table& saved) {
    // The saved list leaves out default slots, so all are reset first; otherwise a slot filled
    // since the save would survive the load.
    for (std::uint32_t index = 0; index < table.slots.size(); ++index) table.slots[index] = kel_var_slot{};
    put_back(table, saved.count, saved.slots);
}
