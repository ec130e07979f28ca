// A file system, as if it could make no file without a name
// (O_TMPFILE): what a file system that has none does, such as some network
// ones, so that the way round it is taken on any disk.
#pragma once

#include <cerrno>

#include "file_system.h"

class without_unnamed_files final : public kel_file_system {
public:
    // Hands every call but those for unnamed files to files.
    explicit without_unnamed_files(kel_file_system& files) : files_(files) {}

    // How many unnamed files were asked for, and refused.
    int refused() const { return refused_; }

    unique_fd open_unnamed(int) override {
        ++refused_;
        errno = EOPNOTSUPP;
        return unique_fd{};
    }

    kel_opened_template open_template(const char* path) override { return files_.open_template(path); }
    bool take_status(const char* path, struct stat& status) override { return files_.take_status(path, status); }
    kel_opened_page open_page(const char* path, kel_page_opening how) override { return files_.open_page(path, how); }
    bool status_of(int fd, struct stat& status) override { return files_.status_of(fd, status); }
    bool cut(int fd, off_t length) override { return files_.cut(fd, length); }
    ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) override {
        return files_.read_at(fd, buffer, size, offset);
    }
    ssize_t read_on(int fd, void* buffer, std::size_t size) override { return files_.read_on(fd, buffer, size); }
    write_outcome write_all(int fd, const void* data, std::size_t size) override {
        return files_.write_all(fd, data, size);
    }
    write_outcome write_both(int fd, std::string_view first, std::string_view second) override {
        return files_.write_both(fd, first, second);
    }

private:
    kel_file_system& files_;
    int refused_ = 0;
};
