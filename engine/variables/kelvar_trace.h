// What a watching run keeps of the variable table: a fingerprint of its
// whole state, the steps each page took on it, and a way back to where a
// page started.
//
// A page whose files are unchanged composes the same bytes, and does the same
// to the table, as long as every answer the table gives it is the same. Its
// steps, replayed on the table as it is now, then tell whether that holds
// and leave the table as the page would have left it, without composing it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelvar_text_pool.h"

struct kel_var_table;
struct kel_var_slot;

// A fingerprint of every slot's index, name and value, and of the number of
// slots: two tables of equal fingerprints are taken to be the same table.
// It is kept as two sums of 64-bit hashes, one per slot, so that a change
// of one slot updates it at once.
struct kel_var_fingerprint {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    friend bool operator==(const kel_var_fingerprint&, const kel_var_fingerprint&) = default;
};

// One operation of a page on the table, with its answer where it gives one.
// Eight bytes: a watch keeps every step of every page.
struct kel_var_step {
    enum kind : std::uint8_t { value, is_set, move, count, assign, sweep, clear };
    // A sweep's answer, its second.
    enum swept : std::uint8_t { no_temporaries, released, none_released };
    // Texts are numbered below this: the kind takes the top bits.
    static constexpr std::uint32_t text_limit = std::uint32_t{1} << 29;

    kel_var_step(kind what, std::uint32_t first = 0, std::uint32_t answer = 0)
        : packed_(static_cast<std::uint32_t>(what) << 29 | first), second(answer) {
        if (first >= text_limit) throw std::length_error("a watch's table named more texts than it can number");
    }
    kind what() const { return static_cast<kind>(packed_ >> 29); }
    std::uint32_t first() const { return packed_ & (text_limit - 1); }  // a name's number

private:
    std::uint32_t packed_;

public:
    std::uint32_t second;  // the value or new name's number, or the answer
};
static_assert(sizeof(kel_var_step) == 8);

// Calls use with the number of every text that steps name.
template <typename Use>
void kel_var_step_texts(std::span<const kel_var_step> steps, const Use& use) {
    for (const kel_var_step& step : steps) {
        switch (step.what()) {
        case kel_var_step::value:
        case kel_var_step::move:
        case kel_var_step::assign:
            use(step.first());
            use(step.second);
            break;
        case kel_var_step::is_set: use(step.first()); break;
        case kel_var_step::count:
        case kel_var_step::sweep:
        case kel_var_step::clear: break;
        }
    }
}

// A slot as it was before a replay changed it.
struct kel_var_saved_slot {
    std::uint32_t index;
    std::string name;
    std::string value;
};

// Attached to a table, it keeps the table's fingerprint, records the steps
// of the page being composed, when asked to, and saves what a replay changes.
class kel_var_trace {
public:
    kel_var_fingerprint fingerprint() const;

    // Records every operation from now on into steps, its texts in texts.
    void record_into(std::vector<kel_var_step>* steps, kel_text_pool* texts);

    // The table's hooks. A slot is about to change, or has just changed.
    void slot_leaving(const kel_var_table& table, std::uint32_t index);
    void slot_entered(const kel_var_table& table, std::uint32_t index);
    void table_cleared(const kel_var_table& table);
    void answered_value(std::string_view name, std::string_view value);
    void answered_is_set(std::string_view name, bool set);
    void answered_move(std::string_view old_name, std::string_view new_name, bool found);
    void answered_count(std::uint32_t count);
    void assigned(std::string_view name, std::string_view value);
    // A sweep, after it: whether the table had temporaries, and whether it released any.
    void swept(bool had_temporaries, bool released);
    bool recording() const { return steps_ != nullptr; }

    // From now on, saves each slot as it was before its first change, until
    // stop_saving; the saved slots are then taken.
    void start_saving();
    std::vector<kel_var_saved_slot> stop_saving();
    // Sums every slot of the table afresh, after its slots were put back.
    void recount(const kel_var_table& table);
    // Takes fingerprint as the table's, which the caller knows it to be:
    // the table is as it was when the fingerprint was taken.
    void assume(const kel_var_fingerprint& fingerprint, const kel_var_table& table);

private:
    // An answer already known from the page's own steps is not recorded:
    // the steps before it give it again.
    bool known(std::uint32_t key);
    void forget_known() {
        known_.clear();
        leaving_temporaries_.clear();
    }
    void add(kel_var_step step) {
        keep_pending_value();
        steps_->push_back(step);
    }
    // The last assignment's value, kept as a text at last.
    void keep_pending_value();

    std::uint64_t sum_first_ = 0;
    std::uint64_t sum_second_ = 0;
    std::uint32_t slot_count_ = 0;
    std::vector<kel_var_step>* steps_ = nullptr;
    kel_text_pool* texts_ = nullptr;
    std::unordered_set<std::uint32_t> known_;
    // Keys of known_ beside the names' (twice a name's number, and once
    // more): the table had no temporaries, or a sweep released none.
    static constexpr std::uint32_t no_temporaries_key = UINT32_MAX;
    static constexpr std::uint32_t none_released_key = UINT32_MAX - 1;
    // The temporaries whose slots changed since the last sweep, which may be
    // those it releases.
    std::vector<std::uint32_t> leaving_temporaries_;
    // The value of the last step, an assignment, while the name may be assigned again.
    std::string pending_value_;
    bool value_pending_ = false;

    bool saving_ = false;
    std::vector<kel_var_saved_slot> saved_;
    std::unordered_set<std::uint32_t> saved_indexes_;
};

// Replays steps on the table, which has a trace. Without check the table
// must be as it was when the steps were recorded. With check, a replay that
// meets an answer other than the recorded one returns false and leaves the
// table as it found it. Nothing is reported: a replay composes nothing.
bool kel_var_replay(kel_var_table& table, std::span<const kel_var_step> steps, const kel_text_pool& texts, bool check);

// Makes only the changes of steps, which must have been recorded on the
// table as it is, and leaves the trace's fingerprint as it was: the caller
// knows the table the changes lead to and tells the trace with assume. The
// answers are not looked at and no slot is hashed, so that a run of pages
// known to do as they did costs their assignments alone.
void kel_var_replay_changes(kel_var_table& table, std::span<const kel_var_step> steps, const kel_text_pool& texts);

// Every slot that is not as a new slot is, and the number of slots: enough
// to put a table, with a trace, back in that state.
struct kel_var_saved_table {
    std::uint32_t count = 0;
    std::vector<kel_var_saved_slot> slots;
};
kel_var_saved_table kel_var_save(const kel_var_table& table);
void kel_var_load(kel_var_table& table, const kel_var_saved_table& saved);
