#include "in_stream.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <unistd.h>
#include <utility>

#include "file_system.h"
#include "stop_signals.h"

namespace {

// What one read of a template takes in at most: a huge page (read_block.h),
// which makes the calls few and the copies cheap; smaller files get a block
// of their own size.
constexpr std::size_t input_block_size = KEL_HUGE_PAGE_SIZE;
// The least a small file is read with, so that a file that grows while it
// is read, such as a page that includes itself, is not read a byte at a time.
constexpr std::size_t small_block_size = 4096;

}  // namespace

kel_in_stream::kel_in_stream(kel_disk& disk, file_ptr file, std::size_t refill_size)
    : disk_(&disk),
      file_(std::move(file)),
      buffer_size_(refill_size != 0 ? refill_size : input_block_size),
      open_since_(disk.written().created()) {}

kel_in_stream::kel_in_stream(const void* data, std::size_t size)
    : memory_(static_cast<const unsigned char*>(data)), memory_size_(size) {
    rewind();
}

void kel_in_stream::rewind() {
    base_ = 0;
    behind_ = {end_of_input, end_of_input};
    ended_ = short_read_ = false;
    if (!file_) {
        begin_ = cur_ = memory_;
        end_ = memory_ + memory_size_;
        return;
    }
    std::rewind(file_.get());
    begin_ = cur_ = end_ = nullptr;
    // What a file holds from its start may not be what it held before.
    lines_.clear();
}

int kel_in_stream::refill() {
    if (!file_) return reached_end();
    if (ended_) return end_of_input;
    // An endless input (a device, a pipe that never ends) is read block by
    // block: a stop is noticed between two of them.
    kel_throw_if_stopped();
    // A pipe's block cannot be read again once it is dropped: while places
    // are asked for, its line starts are kept first.
    if (keeping_places_ && regular_ && !*regular_) [[unlikely]]
        index_buffered_lines_to(base_ + static_cast<std::uint64_t>(end_ - begin_));
    carry_behind();
    base_ += static_cast<std::uint64_t>(end_ - begin_);
    begin_ = cur_ = end_ = nullptr;
    if (!regular_) {
        struct stat status {};
        if (known_status_)
            status = *std::exchange(known_status_, std::nullopt);
        else if (!disk_->system().status_of(::fileno(file_.get()), status))
            status.st_mode = 0;
        regular_ = S_ISREG(status.st_mode);
        if (*regular_) {
            identity_ = kel_identity_of(status);
            // A small file needs no full block; one byte more than it holds
            // shows its end by a short read.
            const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
            buffer_size_ = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer_size_, std::max<std::uint64_t>(size + 1, small_block_size)));
        }
    }
    if (*regular_) {
        // The file may be the page that is being written right now, which
        // must hold every byte flushed so far before it is read.
        disk_->written().write_flushed_files(identity_, open_since_);
        if (short_read_ && !disk_->written().may_be_writing(identity_, open_since_)) return reached_end();
    }
    return read_file();
}

std::optional<kel_in_stream::line_column> kel_in_stream::line_and_column(std::uint64_t offset) const {
    if (!index_lines_to(offset)) return std::nullopt;
    // A file cut short since it was read: its place is at what it still holds.
    return lines_.place_of(std::min(offset, lines_.indexed_to()));
}

// Each byte is indexed once: what lies in the buffer from there, what went
// before it or lies beyond it read again from a regular file.
bool kel_in_stream::index_lines_to(std::uint64_t offset) const {
    if (offset <= lines_.indexed_to()) return true;
    if (lines_.indexed_to() < base_) {
        if (!readable_again()) return false;
        reread_lines_to(std::min(offset, base_));
    }
    index_buffered_lines_to(offset);
    if (lines_.indexed_to() >= offset) return true;
    if (!readable_again()) return false;
    reread_lines_to(offset);
    return true;
}

void kel_in_stream::index_buffered_lines_to(std::uint64_t offset) const {
    if (begin_ != nullptr) lines_.add_from({begin_, end_}, base_, offset);
}

void kel_in_stream::reread_lines_to(std::uint64_t offset) const {
    constexpr std::size_t chunk = 65536;
    const auto bytes = std::make_unique<unsigned char[]>(chunk);
    while (lines_.indexed_to() < offset) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, offset - lines_.indexed_to()));
        const ssize_t got = disk_->system().read_at(::fileno(file_.get()), bytes.get(), want,
                                                    static_cast<off_t>(lines_.indexed_to()));
        if (got <= 0) return;
        lines_.add({bytes.get(), static_cast<std::size_t>(got)});
    }
}

void kel_in_stream::carry_behind() {
    const auto held = static_cast<std::size_t>(end_ - begin_);
    if (held >= 2)
        behind_ = {end_[-2], end_[-1]};
    else if (held == 1)
        behind_ = {behind_[1], end_[-1]};
}

int kel_in_stream::reached_end() {
    ended_ = true;
    return end_of_input;
}

// Reads the next block: a regular file at the stream's own position, so
// that nothing else that reads the file moves it, anything else from where
// its last read ended. A read that fails or finds nothing is the end.
int kel_in_stream::read_file() {
    if (!buffer_) buffer_ = kel_read_block(buffer_size_);
    const int fd = ::fileno(file_.get());
    kel_file_system& files = disk_->system();
    const ssize_t got = *regular_ ? files.read_at(fd, buffer_.get(), buffer_size_, static_cast<off_t>(base_))
                                  : files.read_on(fd, buffer_.get(), buffer_size_);
    if (got <= 0) {
        // A read that waited for a writer, interrupted by a stop.
        if (got < 0 && errno == EINTR) kel_throw_if_stopped();
        if (got < 0 && read_error_ == 0) read_error_ = errno != 0 ? errno : EIO;
        return reached_end();
    }
    short_read_ = static_cast<std::size_t>(got) < buffer_size_;
    begin_ = cur_ = buffer_.get();
    end_ = begin_ + got;
    return *cur_++;
}
