// The Content-Type of a served file, from its extension.
#pragma once

#include <string_view>

// "application/octet-stream" for an extension not known.
std::string_view kel_content_type(std::string_view file);

bool kel_is_html(std::string_view file);
