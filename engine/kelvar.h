// The process-wide table of named string variables.
//
// Names and values are NUL-terminated byte strings. The table lives from its
// first use to the end of the process and is shared by every page of a run.
#pragma once

#include <cstdint>
#include <string_view>

// The name of a free slot, and the value of a variable that is not set.
inline constexpr const char* KEL_UNDEFINED = "KEL_UNDEFINED";
// Names with this prefix are string temporaries, released by the sweep.
inline constexpr const char* KEL_STRING_PREFIX = "KEL_STRING_";

// The value of the first slot named name, or KEL_UNDEFINED. The text belongs
// to the table: it stays valid until the same slot is assigned again.
const char* kel_var_get(const char* name);

// Assigns value to name, taking the lowest free slot for a new variable and
// growing the table by 128 slots when none is free. Returns 0.
int kel_var_set(const char* name, const char* value);

// kel_var_get and kel_var_set for callers that know the lengths already, which
// spares measuring each string again. Neither name nor value may hold a NUL;
// the view returned ends where a NUL follows it, as kel_var_get's text does.
std::string_view kel_var_value(std::string_view name);
int kel_var_assign(std::string_view name, std::string_view value);

// Whether a slot is named name: a variable can hold the text KEL_UNDEFINED.
bool kel_var_is_set(std::string_view name);

// Renames the first slot named old_name. Returns -1, with a diagnostic on
// standard error, when there is none.
int kel_var_mv(const char* old_name, const char* new_name);

// Frees every string temporary whose name no defined variable holds as its value.
int kel_var_remove_orphans();

// The number of slots, free ones included.
std::uint32_t kel_variables_count();

// Forgets every variable, as at the start of a process. For tests only.
void kel_var_reset_table();
