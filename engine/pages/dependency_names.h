// File names spelled so that GNU make and ninja (deps = gcc) both read each
// as the one name it is. The two tools split and unescape names by rules of
// their own; what is here was worked out by running both.
#pragma once

#include <string>
#include <string_view>

// Where a name stands in a rule: make unescapes a target more than a
// prerequisite ("%" is a pattern only in a target, "=" an assignment before
// the colon), while ninja takes either the same way.
enum class kel_dependency_role { target, prerequisite };

// Appends name, spelled for role, to out; false, with out as it was, when no
// spelling reads as this one name in both tools: a newline or another
// control byte, a byte that ninja ends a name at (one of "&'*;<>?^`| and
// the tab), a "[...]" that make would expand as a pattern, a name ending in
// "(...)" that make takes for an archive member, a backslash that ends the
// name or stands before "#" or ":", and, as a prerequisite, "=".
bool kel_spell_dependency_name(std::string_view name, kel_dependency_role role, std::string& out);
