// Owning handle for a C stream: the file is closed when the handle goes.
#pragma once

#include <cstdio>
#include <memory>

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Closes the stream now and reports whether everything written reached the file.
inline bool close_file(file_ptr& f) {
    std::FILE* raw = f.release();
    return raw == nullptr || std::fclose(raw) == 0;
}
