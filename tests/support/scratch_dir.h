// Temporary directories and whole-file reads and writes for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

    // Writes bytes to the file at relative, creating its directories.
    void write(std::string_view relative, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file; throws when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// Writes bytes to file, replacing it.
void write_file(const std::filesystem::path& file, std::string_view bytes);
