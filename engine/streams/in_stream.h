// The stream the engine composes from: a file or a block of memory, read
// through the stream's own buffer so that reading one byte is an inline
// pointer bump; only refilling the buffer calls out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <sys/stat.h>

#include "disk.h"
#include "file_ptr.h"
#include "line_index.h"
#include "read_block.h"
#include "same_file.h"

// A readable stream over a file or over a block of memory. It counts its own
// position, so a pipe can be composed as well as a regular file.
class kel_in_stream {
public:
    static constexpr int end_of_input = -1;

    // Reads the file, which the stream then owns, through the disk, taking
    // in at most refill_size bytes at a time (0: the default block).
    kel_in_stream(kel_disk& disk, file_ptr file, std::size_t refill_size = 0);
    // Reads size bytes at data, which must outlive the stream.
    kel_in_stream(const void* data, std::size_t size);

    kel_in_stream(const kel_in_stream&) = delete;
    kel_in_stream& operator=(const kel_in_stream&) = delete;

    // The next byte, or end_of_input.
    int get() {
        if (cur_ != end_) [[likely]]
            return *cur_++;
        return refill();
    }

    // The bytes that the next calls of get() will return without touching the
    // file: empty when the next get() has to refill. Lets a reader scan ahead
    // for the few bytes it cares about.
    std::span<const unsigned char> buffered() const { return {cur_, end_}; }

    // Passes over the first count bytes of buffered(), exactly as count calls
    // of get() would.
    void advance(std::size_t count) { cur_ += count; }

    // Bytes read so far since the start of the stream.
    std::uint64_t position() const { return base_ + static_cast<std::uint64_t>(cur_ - begin_); }

    // Goes back to the start of the stream.
    void rewind();

    // The next byte, left to be read, or end_of_input.
    int peek() {
        if (cur_ != end_) return *cur_;
        const int c = refill();
        if (c != end_of_input) --cur_;
        return c;
    }

    // The byte read last, when it is still in the buffer; else end_of_input.
    int last_read() const { return cur_ != begin_ ? cur_[-1] : end_of_input; }

    // The byte read back bytes ago (1: the last, 2: the one before it), even
    // when a refill has dropped it; end_of_input before the start. For
    // warnings, which look at the bytes just behind an argument.
    int read_back(std::size_t back) const {
        const auto held = static_cast<std::size_t>(cur_ - begin_);
        if (back <= held) return cur_[-static_cast<std::ptrdiff_t>(back)];
        return back - held <= behind_.size() ? behind_[behind_.size() - (back - held)] : end_of_input;
    }

    // The 1-based line and column (in bytes) of the byte at offset, counted
    // from the start of the stream; nothing when those bytes cannot be read
    // again (a pipe whose early blocks are gone, unless places were asked
    // for when they were read). May read the file again, so it is for
    // reports only.
    using line_column = kel_line_column;
    std::optional<line_column> line_and_column(std::uint64_t offset) const;

    // Places are asked for: the line starts of each block of a pipe are
    // kept before the block is dropped, since it cannot be read again.
    void keep_places() { keeping_places_ = true; }

    // Takes the file's status, just taken by whoever opened it, for the
    // first refill, which then spares taking it once more.
    void assume_status(const struct stat& status) { known_status_ = status; }

    // The file was open already when the disk's record of written files
    // counted count created files (by
    // default it is taken as opened when the stream was made), so it need
    // not be told from the files created since.
    void open_since(std::uint64_t count) { open_since_ = count; }

    // True once a read has found the true end of input, as opposed to a
    // byte 255 that only looks like it on the tape.
    bool ended() const { return ended_; }

    // The identity of the regular file read, once its first block is in.
    std::optional<kel_file_identity> file_identity() const {
        if (!regular_ || !*regular_) return std::nullopt;
        return identity_;
    }

    // True when reading the file failed, as opposed to reaching its end.
    bool failed() const { return read_error_ != 0; }
    // The errno of the failed read.
    int read_error() const { return read_error_; }

private:
    // Lets tests look at what the stream holds for places, which nothing
    // else needs to know; it is defined with them, not here.
    friend struct kel_in_stream_probe;

    int refill();
    int read_file();
    int reached_end();
    void carry_behind();
    bool index_lines_to(std::uint64_t offset) const;
    void index_buffered_lines_to(std::uint64_t offset) const;
    void reread_lines_to(std::uint64_t offset) const;
    bool readable_again() const { return file_ && regular_ && *regular_; }

    const unsigned char* begin_ = nullptr;
    const unsigned char* cur_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::uint64_t base_ = 0;    // position of begin_
    kel_disk* disk_ = nullptr;  // for a file
    file_ptr file_;
    // A file is read into buffer_ by read calls, never through a mapping:
    // a mapped file that another process truncates faults on the next read.
    std::size_t buffer_size_ = 0;
    kel_read_block buffer_;
    const unsigned char* memory_ = nullptr;
    std::size_t memory_size_ = 0;
    int read_error_ = 0;
    std::optional<struct stat> known_status_;
    // Whether the file is regular, once its status has been taken: a regular
    // file is read at the stream's own position, anything else as it comes.
    std::optional<bool> regular_;
    // As a C stream's end-of-file flag: once a read has found the end, every
    // later get() finds it too, until the stream is rewound.
    bool ended_ = false;
    // A read of the regular file came back short: its end is known without
    // reading once more, unless the run may be writing it.
    bool short_read_ = false;
    kel_file_identity identity_;  // of the regular file read
    std::uint64_t open_since_ = 0;
    // The line starts of the bytes that places have needed so far.
    mutable kel_line_index lines_;
    bool keeping_places_ = false;
    // The last two bytes of the blocks dropped by refills, for read_back.
    std::array<int, 2> behind_ = {end_of_input, end_of_input};
};
