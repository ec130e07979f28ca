// Reading and writing in large blocks, over a file descriptor or, for
// in-process callers, a C stream. Both sides remember their first failure
// and stop touching the file after it, so that the caller reports it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class block_source {
public:
    explicit block_source(int fd) : fd_(fd) {}
    explicit block_source(std::FILE* stream) : stream_(stream) {}

    // Up to size bytes into buffer; 0 once the input has ended or failed,
    // and on every call after that.
    std::size_t read(void* buffer, std::size_t size);
    // The errno of the failed read, 0 when none failed.
    int error() const { return error_; }
    // Every byte that read has handed out.
    std::uint64_t total() const { return total_; }

private:
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    bool ended_ = false;
    int error_ = 0;
    std::uint64_t total_ = 0;
};

class block_sink {
public:
    explicit block_sink(int fd) : fd_(fd) {}
    explicit block_sink(std::FILE* stream) : stream_(stream) {}

    // Writes all size bytes, or records why not; after a failure the
    // bytes are dropped.
    void write(const void* data, std::size_t size);
    // The errno of the failed write, 0 when none failed.
    int error() const { return error_; }

private:
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    int error_ = 0;
};
