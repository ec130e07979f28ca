// C streams over test bytes, for calling the minifier in-process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "file_ptr.h"

// A temporary file holding bytes, positioned at its start.
inline file_ptr file_holding(std::string_view bytes) {
    file_ptr file{std::tmpfile()};
    if (!file) throw std::runtime_error("tmpfile failed");
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    std::rewind(file.get());
    return file;
}

// A C stream writing into memory; take() closes it and gives the bytes.
class memory_output {
public:
    memory_output() : file_(::open_memstream(&buffer_, &size_)) {
        if (file_ == nullptr) throw std::runtime_error("open_memstream failed");
    }
    ~memory_output() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(buffer_);  // open_memstream's buffer is malloc'd by the C library
    }
    memory_output(const memory_output&) = delete;
    memory_output& operator=(const memory_output&) = delete;

    std::FILE* get() const { return file_; }

    std::string take() {
        std::fclose(file_);
        file_ = nullptr;
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};
