// The disk of the tests that read and write files outside any context: the
// operating system's files and one record of what those tests write.
#pragma once

#include "disk.h"

inline kel_disk& test_disk() {
    static kel_disk disk;
    return disk;
}
