/*
 * Compares files by what stat reports, so symbolic links are followed.
 */
#include "same_file.h"

bool same_file(const char* a, const char* b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return kel_identity_of(sa) == kel_identity_of(sb);
}

bool overwrites_source(const char* source, const char* destination) {
    struct stat status {};
    // Devices such as /dev/null are let through: writing empties nothing.
    return ::stat(destination, &status) == 0 && S_ISREG(status.st_mode) && same_file(source, destination);
}
