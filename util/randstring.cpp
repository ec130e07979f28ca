#include "randstring.h"

#include <cstdlib>
#include <ctime>

namespace {

constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned alphabet_size = sizeof alphabet - 1;

void seed_once() {
    static const bool seeded = [] {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        return true;
    }();
    (void)seeded;
}

}  // namespace

std::string randstring(std::size_t length) {
    if (length == 0) return {};
    seed_once();
    std::string result(length, '\0');
    for (char& c : result) c = alphabet[static_cast<unsigned>(std::rand()) % alphabet_size];
    return result;
}
