// A file system whose writes each take a while, as a slow disk's do: a
// write that a thread of its own makes is then still going on when the
// test looks. Its calls may be made from any thread, as the system's.
#pragma once

#include <chrono>
#include <thread>

#include "files_passed_on.h"

class slow_writes final : public kel_files_passed_on {
public:
    // Hands every call to files, each write after a pause.
    explicit slow_writes(kel_file_system& files) : kel_files_passed_on(files) {}

    bool callable_from_any_thread() const override { return true; }
    write_outcome write_all(int fd, const void* data, std::size_t size) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return kel_files_passed_on::write_all(fd, data, size);
    }
};
