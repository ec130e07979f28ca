// Reading and writing in large blocks, over a file descriptor or, for
// in-process callers, a C stream. Both sides remember their first failure
// and stop touching the file after it, so that the caller reports it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class block_source {
public:
    explicit block_source(int fd) : fd_(fd) {}
    explicit block_source(std::FILE* stream) : stream_(stream) {}
    // Reads the regular file open at fd from offset on, at its own
    // position: sources at several places of one file may read at once.
    block_source(int fd, std::uint64_t offset) : fd_(fd), at_offsets_(true), total_(offset) {}

    // Up to size bytes into buffer; 0 once the input has ended or failed,
    // and on every call after that.
    std::size_t read(void* buffer, std::size_t size);
    // The errno of the failed read, 0 when none failed.
    int error() const { return error_; }
    // Every byte that read has handed out, and for a source at an offset
    // that offset: the offset in the file of the next byte.
    std::uint64_t total() const { return total_; }
    // Whether a read has found the end, or failed.
    bool ended() const { return ended_; }

private:
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    bool at_offsets_ = false;
    bool ended_ = false;
    int error_ = 0;
    std::uint64_t total_ = 0;
};

class block_sink {
public:
    explicit block_sink(int fd) : fd_(fd) {}
    explicit block_sink(std::FILE* stream) : stream_(stream) {}
    // Appends to text, which must outlive the sink.
    explicit block_sink(std::string& text) : text_(&text) {}

    // Writes all size bytes, or records why not; after a failure the
    // bytes are dropped.
    void write(const void* data, std::size_t size);
    // The errno of the failed write, 0 when none failed.
    int error() const { return error_; }

private:
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    std::string* text_ = nullptr;
    int error_ = 0;
};
