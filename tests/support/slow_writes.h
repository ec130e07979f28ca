// A file system whose writes each take a while, as a slow disk's do: a
// write that a thread of its own makes is then still going on when the
// test looks. Its calls may be made from any thread, as the system's.
#pragma once

#include <chrono>
#include <thread>

#include "file_system.h"

class slow_writes final : public kel_file_system {
public:
    // Hands every call to files, each write after a pause.
    explicit slow_writes(kel_file_system& files) : files_(files) {}

    bool callable_from_any_thread() const override { return true; }
    write_outcome write_all(int fd, const void* data, std::size_t size) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return files_.write_all(fd, data, size);
    }

    kel_opened_template open_template(const char* path) override { return files_.open_template(path); }
    bool take_status(const char* path, struct stat& status) override { return files_.take_status(path, status); }
    kel_opened_page open_page(const char* path, kel_page_opening how) override { return files_.open_page(path, how); }
    unique_fd open_unnamed(int directory) override { return files_.open_unnamed(directory); }
    bool status_of(int fd, struct stat& status) override { return files_.status_of(fd, status); }
    bool cut(int fd, off_t length) override { return files_.cut(fd, length); }
    ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) override {
        return files_.read_at(fd, buffer, size, offset);
    }
    ssize_t read_on(int fd, void* buffer, std::size_t size) override { return files_.read_on(fd, buffer, size); }
    write_outcome write_both(int fd, std::string_view first, std::string_view second) override {
        return files_.write_both(fd, first, second);
    }

private:
    kel_file_system& files_;
};
