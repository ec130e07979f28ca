// A file system, as if it could make no file without a name
// (O_TMPFILE): what a file system that has none does, such as some network
// ones, so that the way round it is taken on any disk.
#pragma once

#include <cerrno>

#include "files_passed_on.h"

class without_unnamed_files final : public kel_files_passed_on {
public:
    // Hands every call but those for unnamed files to files.
    explicit without_unnamed_files(kel_file_system& files) : kel_files_passed_on(files) {}

    // How many unnamed files were asked for, and refused.
    int refused() const { return refused_; }

    unique_fd open_unnamed(int) override {
        ++refused_;
        errno = EOPNOTSUPP;
        return unique_fd{};
    }

private:
    int refused_ = 0;
};
