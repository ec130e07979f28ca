// The letters of the template language's commands, as the dispatcher's table
// holds them (dispatch.cpp checks that the two agree). The documents are held
// to name each one (tests/docs/messages_docs_test.cpp).
#pragma once

#include <string_view>

inline constexpr std::string_view kel_command_letters = "\"=befgijmrsuw";
