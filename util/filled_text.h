// A text of the front ends' table whose only conversions are "%s", filled
// with strings: the reasons that are built before they are written, for
// which printf's buffer and its varargs would only add ways to go wrong.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// format with each "%s" replaced, in turn, by the next of values; a "%s"
// with no value left stays as it is, and values left over are dropped.
std::string kel_filled(std::string_view format, std::initializer_list<std::string_view> values);
