// The byte streams the engine composes from and into.
//
// Both streams keep their own buffer so that reading or writing one byte is
// an inline pointer bump; only refilling or draining the buffer calls out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "file_ptr.h"

// A readable stream over a file or over a block of memory. It counts its own
// position, so a pipe can be composed as well as a regular file.
class kel_in_stream {
public:
    static constexpr int end_of_input = -1;

    // Reads the file, which the stream then owns.
    explicit kel_in_stream(file_ptr file);
    // Reads size bytes at data, which must outlive the stream.
    kel_in_stream(const void* data, std::size_t size);

    kel_in_stream(const kel_in_stream&) = delete;
    kel_in_stream& operator=(const kel_in_stream&) = delete;

    // The next byte, or end_of_input.
    int get() {
        if (cur_ != end_) [[likely]] return *cur_++;
        return refill();
    }

    // Bytes read so far since the start of the stream.
    std::uint64_t position() const { return base_ + static_cast<std::uint64_t>(cur_ - begin_); }

    // Goes back to the start of the stream.
    void rewind();

    // True when reading the file failed, as opposed to reaching its end.
    bool failed() const { return read_error_ != 0; }
    // The errno of the failed read.
    int read_error() const { return read_error_; }

private:
    int refill();

    const unsigned char* begin_ = nullptr;
    const unsigned char* cur_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::uint64_t base_ = 0;  // position of begin_
    file_ptr file_;
    std::unique_ptr<unsigned char[]> buffer_;
    const unsigned char* memory_ = nullptr;
    std::size_t memory_size_ = 0;
    int read_error_ = 0;
};

// Where a kel_out_stream's bytes go.
enum class kel_sink {
    file,     // a C stream that the output stream does not own
    capture,  // memory, read back with captured()
    null,     // nowhere
};

// A writable stream: a file, a capture buffer that can be read back, or a
// null sink that discards everything.
class kel_out_stream {
public:
    explicit kel_out_stream(kel_sink kind, std::FILE* file = nullptr);

    kel_out_stream(const kel_out_stream&) = delete;
    kel_out_stream& operator=(const kel_out_stream&) = delete;
    ~kel_out_stream();

    void put(unsigned char c) {
        if (used_ == buffer_.size()) [[unlikely]] drain();
        buffer_[used_++] = static_cast<char>(c);
    }
    void write(std::string_view text);
    // Writes a C string up to its NUL.
    void write_cstr(const char* text);
    [[gnu::format(printf, 2, 3)]] void format(const char* fmt, ...);

    // Hands buffered bytes on to the file. Returns false once a write has failed.
    bool flush();
    // True when some write to the file failed.
    bool failed() const { return write_error_ != 0; }
    // The errno of the failed write.
    int write_error() const { return write_error_; }

    // The bytes a capture stream has taken so far.
    std::string_view captured() const { return {buffer_.data(), used_}; }

private:
    void drain();

    kel_sink kind_;
    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    int write_error_ = 0;
};
