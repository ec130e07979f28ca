// The working directory moved to a folder for a test's run, and given back
// however the run ends: relative paths, such as includes, resolve against it.
#pragma once

#include <filesystem>
#include <system_error>

class working_directory {
public:
    explicit working_directory(const std::filesystem::path& dir) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~working_directory() {
        std::error_code ignored;
        std::filesystem::current_path(before_, ignored);
    }
    working_directory(const working_directory&) = delete;
    working_directory& operator=(const working_directory&) = delete;

private:
    std::filesystem::path before_;
};
