// The documents as the docs tests read them: without their markup, with the
// manual pages' parts put in, and a text found in them by its literal parts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// scdoc's bold and underline, markdown's code and the escapes of both go,
// and each run of white space becomes one space; the same is done to the
// texts looked for, whose names hold underscores.
std::string without_markup(std::string_view text);

// The literal parts of a printf text (split at its conversions), without a
// notice's leading newline and the final one, each without markup.
std::vector<std::string> fragments_of(std::string_view text);

// Whether each literal part of text is in document, in order.
bool appears_in(const std::string& document, std::string_view text);

std::string read_text(const std::filesystem::path& path);

// A manual page as make_page.sh assembles it: "; include FILE" is FILE.
std::string assembled_page(const std::filesystem::path& page);

// The lines of text from the line heading (the first that is exactly it) up
// to the next line that starts with one of ends, or empty when none is
// heading.
std::string section_of(const std::string& text, std::string_view heading, const std::vector<std::string>& ends);
