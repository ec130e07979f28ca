// Random names made of letters and digits.
#pragma once

#include <cstddef>
#include <random>
#include <string>

// The pseudo-random sequence that names are drawn from. Each owner has its
// own, seeded from the system's source of randomness unless a seed is given,
// so that two runs in one process draw independently.
using kel_random = std::minstd_rand;

// A sequence seeded from the system's source of randomness.
kel_random kel_random_seeded();

// Returns length characters drawn from a-z, A-Z and 0-9, continuing the
// sequence of random. A length of 0 gives the empty string.
std::string randstring(std::size_t length, kel_random& random);
