/*
 * Draws names character by character from a fixed alphabet, advancing the caller's generator.
 */
#include "randstring.h"

namespace {

constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Leaves out the closing NUL, which must never be drawn.
constexpr unsigned alphabet_size = sizeof alphabet - 1;

}  // namespace

kel_random kel_random_seeded() {
    std::random_device source;
    return kel_random(source());
}

std::string randstring(std::size_t length, kel_random& random) {
    std::string result(length, '\0');
    std::uniform_int_distribution<unsigned> letter(0, alphabet_size - 1);
    for (char& c : result) c = alphabet[letter(random)];
    return result;
}
