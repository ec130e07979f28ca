// Random names made of letters and digits.
#pragma once

#include <cstddef>
#include <string>

// Returns length characters drawn from a-z, A-Z and 0-9, continuing one
// pseudo-random sequence seeded once per process from the wall clock.
// A length of 0 gives the empty string.
std::string randstring(std::size_t length);
