#include "stream.h"

#include "template_cache.h"

#include <cerrno>
#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t file_buffer_size = 64 * 1024;
// What one read of a template takes in at most: large enough that a read
// call costs little per byte, small enough to stay in the processor's
// cache while the bytes are composed and written on.
constexpr std::size_t input_block_size = 128 * 1024;
// The least a small file is read with, so that a file that grows while it
// is read, such as a page that includes itself, is not read a byte at a time.
constexpr std::size_t small_block_size = 4096;
constexpr std::size_t capture_initial_size = 256;
constexpr std::size_t null_buffer_size = 256;

}  // namespace

kel_in_stream::kel_in_stream(file_ptr file, std::size_t refill_size)
    : file_(std::move(file)), buffer_size_(refill_size != 0 ? refill_size : input_block_size) {}

kel_in_stream::kel_in_stream(const void* data, std::size_t size)
    : memory_(static_cast<const unsigned char*>(data)), memory_size_(size) {
    rewind();
}

void kel_in_stream::rewind() {
    base_ = 0;
    ended_ = short_read_ = false;
    if (!file_) {
        begin_ = cur_ = memory_;
        end_ = memory_ + memory_size_;
        return;
    }
    std::rewind(file_.get());
    begin_ = cur_ = end_ = nullptr;
}

int kel_in_stream::refill() {
    if (!file_ || ended_) return end_of_input;
    base_ += static_cast<std::uint64_t>(end_ - begin_);
    begin_ = cur_ = end_ = nullptr;
    if (!regular_) {
        struct stat status {};
        if (known_status_)
            status = *std::exchange(known_status_, std::nullopt);
        else if (::fstat(::fileno(file_.get()), &status) != 0)
            status.st_mode = 0;
        regular_ = S_ISREG(status.st_mode);
        if (*regular_) {
            identity_ = identity_of(status);
            // A small file needs no full block; one byte more than it holds
            // shows its end by a short read.
            const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
            buffer_size_ = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size_, std::max<std::uint64_t>(size + 1, small_block_size)));
        }
    }
    if (*regular_) {
        // The file may be the page that is being written right now, which
        // must hold every byte flushed so far before it is read.
        kel_out_stream::write_flushed_files(identity_, open_since_);
        if (short_read_ && !kel_out_stream::may_be_writing(identity_, open_since_)) return reached_end();
    }
    return read_file();
}

int kel_in_stream::reached_end() {
    ended_ = true;
    return end_of_input;
}

// Reads the next block: a regular file at the stream's own position, so
// that nothing else that reads the file moves it, anything else from where
// its last read ended. A read that fails or finds nothing is the end.
int kel_in_stream::read_file() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<unsigned char[]>(buffer_size_);
    const int fd = ::fileno(file_.get());
    ssize_t got;
    do got = *regular_ ? ::pread(fd, buffer_.get(), buffer_size_, static_cast<off_t>(base_))
                       : ::read(fd, buffer_.get(), buffer_size_);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        if (got < 0 && read_error_ == 0) read_error_ = errno != 0 ? errno : EIO;
        return reached_end();
    }
    short_read_ = static_cast<std::size_t>(got) < buffer_size_;
    begin_ = cur_ = buffer_.get();
    end_ = begin_ + got;
    return *cur_++;
}

namespace {

std::size_t buffer_size_for(kel_sink kind) {
    switch (kind) {
    case kel_sink::file: return file_buffer_size;
    case kel_sink::capture: return capture_initial_size;
    case kel_sink::null: break;
    }
    return null_buffer_size;
}

// Only a regular file can keep flushed bytes back unnoticed: a pipe or a
// terminal has a reader waiting, and a file that is also standard error
// would get the diagnostics and the page in another order.
bool can_defer_flushes(const struct stat& out) {
    if (!S_ISREG(out.st_mode)) return false;
    if (const std::optional<file_identity>& err = kel_fixed_standard_error::identity()) return *err != identity_of(out);
    struct stat err {};
    return ::fstat(2, &err) != 0 || identity_of(err) != identity_of(out);
}

std::optional<file_identity>& fixed_standard_error() {
    static std::optional<file_identity> identity;
    return identity;
}

std::vector<kel_out_stream*>& deferring_streams() {
    static std::vector<kel_out_stream*> streams;
    return streams;
}

std::uint64_t created_files = 0;

}  // namespace

std::uint64_t kel_created_files() { return created_files; }

kel_fixed_standard_error::kel_fixed_standard_error() : previous_(fixed_standard_error()) {
    // A closed descriptor 2 could be taken by the next file opened, so it is never fixed.
    struct stat err {};
    if (::fstat(2, &err) == 0)
        fixed_standard_error() = identity_of(err);
    else
        fixed_standard_error().reset();
}

kel_fixed_standard_error::~kel_fixed_standard_error() { fixed_standard_error() = previous_; }

const std::optional<file_identity>& kel_fixed_standard_error::identity() { return fixed_standard_error(); }

kel_out_stream::kel_out_stream(kel_sink kind, std::FILE* file)
    : kind_(kind), file_(file), buffer_(buffer_size_for(kind)) {
    if (kind_ == kel_sink::file) take_file(nullptr);
}

kel_out_stream::kel_out_stream(std::FILE* file, const struct stat& status)
    : kind_(kel_sink::file), file_(file), buffer_(buffer_size_for(kel_sink::file)) {
    take_file(&status);
}

kel_out_stream::kel_out_stream(int descriptor, const struct stat* status)
    : kind_(kel_sink::file), file_(nullptr), descriptor_(descriptor), buffer_(buffer_size_for(kel_sink::file)) {
    take_file(status);
}

// A file created just now is regular, empty and no other open file, standard
// error included, and none of the templates kept from before: it defers its
// flushes without any status taken.
kel_out_stream::kel_out_stream(int descriptor, kel_created_file)
    : kind_(kel_sink::file), file_(nullptr), descriptor_(descriptor), buffer_(buffer_size_for(kel_sink::file)),
      deferring_file_(true), created_(++created_files) {
    deferring_streams().push_back(this);
}

void kel_out_stream::take_file(const struct stat* known) {
    if (file_ != nullptr) {
        // This stream does the buffering, so the C stream's own buffer would only copy twice.
        std::setvbuf(file_, nullptr, _IONBF, 0);
        descriptor_ = ::fileno(file_);
    }
    struct stat status {};
    if (known != nullptr) status = *known;
    const bool identified = known != nullptr || ::fstat(descriptor_, &status) == 0;
    // Templates read before must not stand for what this stream writes.
    if (identified)
        kel_template_cache_forget(identity_of(status));
    else
        kel_template_cache_forget_all();
    deferring_file_ = identified && can_defer_flushes(status);
    if (!deferring_file_) return;
    identity_ = identity_of(status);
    deferring_streams().push_back(this);
}

kel_out_stream::~kel_out_stream() {
    if (kind_ != kel_sink::file || descriptor_ < 0) return;
    compositions_ = 0;
    flush();
    if (deferring_file_) std::erase(deferring_streams(), this);
}

// A stream whose file's identity cannot be taken may be writing any file.
bool kel_out_stream::may_write_into(file_identity file, std::uint64_t open_since) {
    if (created_ > open_since) return false;
    if (!identity_) {
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0) return true;
        identity_ = identity_of(status);
    }
    return *identity_ == file;
}

bool kel_out_stream::write_flushed_files(file_identity file, std::uint64_t open_since) {
    bool wrote = false;
    for (kel_out_stream* stream : deferring_streams()) {
        if (stream->flushed_ == 0 || !stream->may_write_into(file, open_since)) continue;
        stream->write_to_file(stream->flushed_);
        wrote = true;
    }
    return wrote;
}

bool kel_out_stream::may_be_writing(file_identity file, std::uint64_t open_since) {
    const std::optional<file_identity>& err = kel_fixed_standard_error::identity();
    return !err || *err == file || defers_into(file, open_since);
}

bool kel_out_stream::defers_into(file_identity file, std::uint64_t open_since) {
    return std::ranges::any_of(deferring_streams(),
                               [&](kel_out_stream* stream) { return stream->may_write_into(file, open_since); });
}

void kel_out_stream::write_to_file(std::size_t count) {
    if (file_ == nullptr)
        write_to_descriptor(buffer_.data(), count);
    else if (write_error_ == 0 && std::fwrite(buffer_.data(), 1, count, file_) != count)
        write_error_ = errno != 0 ? errno : EIO;
    std::memmove(buffer_.data(), buffer_.data() + count, used_ - count);
    used_ -= count;
    flushed_ = 0;
}

// As a C stream without a buffer writes: on until every byte is out or a write fails.
void kel_out_stream::write_to_descriptor(const char* bytes, std::size_t count) {
    while (write_error_ == 0 && count > 0) {
        const ssize_t wrote = ::write(descriptor_, bytes, count);
        if (wrote <= 0) {
            write_error_ = wrote < 0 && errno != 0 ? errno : EIO;
            break;
        }
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
}

void kel_out_stream::drain() {
    switch (kind_) {
    case kel_sink::capture:
        buffer_.resize(buffer_.size() * 2);
        return;
    case kel_sink::file:
        write_to_file(used_);
        return;
    case kel_sink::null:
        used_ = 0;
        return;
    }
}

// Writes the buffered bytes and then text with one call, so that a long run
// of text goes to the file without being copied into the buffer first.
void kel_out_stream::write_through(std::string_view text) {
    iovec parts[2] = {{buffer_.data(), used_}, {const_cast<char*>(text.data()), text.size()}};
    while (write_error_ == 0 && parts[0].iov_len + parts[1].iov_len > 0) {
        const ssize_t wrote = ::writev(descriptor_, parts, 2);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            write_error_ = wrote < 0 ? errno : EIO;
            break;
        }
        auto left = static_cast<std::size_t>(wrote);
        for (iovec& part : parts) {
            const std::size_t taken = std::min(left, part.iov_len);
            part.iov_base = static_cast<char*>(part.iov_base) + taken;
            part.iov_len -= taken;
            left -= taken;
        }
    }
    used_ = 0;
    flushed_ = 0;
}

// A text that does not fit the buffer as it is, or is long enough to go to
// the file past the buffer.
void kel_out_stream::write_long(std::string_view text) {
    if (kind_ == kel_sink::file && text.size() >= buffer_.size() / 2) return write_through(text);
    if (kind_ == kel_sink::capture && buffer_.size() - used_ < text.size()) {
        buffer_.resize(std::max(buffer_.size() * 2, used_ + text.size()));
    }
    while (!text.empty()) {
        if (used_ == buffer_.size()) drain();
        const std::size_t n = std::min(text.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
}

void kel_out_stream::write_cstr(const char* text) { write(std::string_view(text)); }

void kel_out_stream::format(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (length > 0) {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.pop_back();
        write(text);
    }
    va_end(again);
}

bool kel_out_stream::flush() {
    if (kind_ != kel_sink::file) return write_error_ == 0;
    if (defers_flushes()) {
        flushed_ = used_;
        return write_error_ == 0;
    }
    if (used_ > 0) write_to_file(used_);
    return write_error_ == 0;
}
