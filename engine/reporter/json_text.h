// Text as a string of a JSON report shows it: the words of the text form,
// which a terminal shows, in a string that every JSON parser reads.
#pragma once

#include <string>
#include <string_view>

// Appends text to json between double quotes, as the text form shows it
// (shown_text.h): each control byte as the two or four characters "\n",
// "\t" or "\xHH". A byte that is not part of a valid UTF-8 character, which
// no JSON string can hold, is shown as "\xHH" too; the rest is as it is,
// but for '"' and '\', which JSON escapes. So the string read back is the
// text form's, byte for byte, wherever that is valid UTF-8.
void kel_append_shown_json(std::string& json, std::string_view text);
