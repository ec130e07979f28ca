// The byte streams the engine composes from and into.
//
// Both streams keep their own buffer so that reading or writing one byte is
// an inline pointer bump; only refilling or draining the buffer calls out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <vector>

#include "file_ptr.h"
#include "same_file.h"

// How many files output streams have created in this process so far (see
// kel_created_file). A file that was already open when the count stood at n
// is none of the files created after: a new file is a new inode.
std::uint64_t kel_created_files();

// The bound for a file of which it is not known since when it was open.
inline constexpr std::uint64_t kel_open_since_unknown = UINT64_MAX;

// Marks a descriptor as a regular file that its opener has just created,
// empty (O_CREAT | O_EXCL): no file that was open before can be that file, so
// its identity is only taken when a file opened later has to be told from it.
struct kel_created_file {};

// A readable stream over a file or over a block of memory. It counts its own
// position, so a pipe can be composed as well as a regular file.
class kel_in_stream {
public:
    static constexpr int end_of_input = -1;

    // Reads the file, which the stream then owns, taking in at most
    // refill_size bytes at a time (0: the default block).
    explicit kel_in_stream(file_ptr file, std::size_t refill_size = 0);
    // Reads size bytes at data, which must outlive the stream.
    kel_in_stream(const void* data, std::size_t size);

    kel_in_stream(const kel_in_stream&) = delete;
    kel_in_stream& operator=(const kel_in_stream&) = delete;

    // The next byte, or end_of_input.
    int get() {
        if (cur_ != end_) [[likely]] return *cur_++;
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

    // Takes the file's status, just taken by whoever opened it, for the
    // first refill, which then spares taking it once more.
    void assume_status(const struct stat& status) { known_status_ = status; }

    // The file was open already when kel_created_files() returned count (by
    // default it is taken as opened when the stream was made), so it need
    // not be told from the files created since.
    void open_since(std::uint64_t count) { open_since_ = count; }

    // True when reading the file failed, as opposed to reaching its end.
    bool failed() const { return read_error_ != 0; }
    // The errno of the failed read.
    int read_error() const { return read_error_; }

private:
    int refill();
    int read_file();
    int reached_end();

    const unsigned char* begin_ = nullptr;
    const unsigned char* cur_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::uint64_t base_ = 0;  // position of begin_
    file_ptr file_;
    // A file is read into buffer_ by read calls, never through a mapping:
    // a mapped file that another process truncates faults on the next read.
    std::size_t buffer_size_ = 0;
    std::unique_ptr<unsigned char[]> buffer_;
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
    // reading once more, unless this process may be writing it.
    bool short_read_ = false;
    file_identity identity_;  // of the regular file read
    std::uint64_t open_since_ = kel_created_files();
};

// For its lifetime standard error is taken to stay the file it is now, so
// that output streams learn its identity once instead of once each. Only a
// program that leaves its descriptor 2 alone meanwhile may hold one: a test
// that captures standard error must not.
class kel_fixed_standard_error {
public:
    kel_fixed_standard_error();
    ~kel_fixed_standard_error();
    kel_fixed_standard_error(const kel_fixed_standard_error&) = delete;
    kel_fixed_standard_error& operator=(const kel_fixed_standard_error&) = delete;

    // Standard error's identity while one is held and its status could be taken.
    static const std::optional<file_identity>& identity();

private:
    std::optional<file_identity> previous_;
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
    // A file sink whose status its opener has just taken, spared taking it again.
    kel_out_stream(std::FILE* file, const struct stat& status);
    // A file sink onto a descriptor that the stream does not own, written
    // without a C stream; status as above, or null to have it taken.
    kel_out_stream(int descriptor, const struct stat* status);
    // A file sink onto a descriptor of a file just created, as above.
    kel_out_stream(int descriptor, kel_created_file);

    kel_out_stream(const kel_out_stream&) = delete;
    kel_out_stream& operator=(const kel_out_stream&) = delete;
    ~kel_out_stream();

    void put(unsigned char c) {
        if (used_ == buffer_.size()) [[unlikely]] drain();
        buffer_[used_++] = static_cast<char>(c);
    }
    void write(std::string_view text) {
        // Most writes are a short value or a run between two blocks, which
        // fit the buffer as they are: no call, no test of the sink.
        if (!text.empty() && text.size() <= buffer_.size() - used_ && text.size() < buffer_.size() / 2) [[likely]] {
            std::memcpy(buffer_.data() + used_, text.data(), text.size());
            used_ += text.size();
            return;
        }
        write_long(text);
    }
    // Writes a C string up to its NUL.
    void write_cstr(const char* text);
    [[gnu::format(printf, 2, 3)]] void format(const char* fmt, ...);

    // Hands buffered bytes on to the file. Returns false once a write has failed.
    //
    // While a composition into this stream runs (see composing_guard), a
    // flush of a regular file only marks the bytes as flushed: they reach the
    // file when the buffer fills, when the outermost composition has ended and
    // the stream is flushed again, or before any file input stream reads from
    // its file, so that a template that reads the page being written still
    // finds every flushed byte there. Pipes, terminals, devices and a file that
    // is also standard error are written at every flush.
    bool flush();
    // True when some write to the file failed.
    bool failed() const { return write_error_ != 0; }
    // The errno of the failed write.
    int write_error() const { return write_error_; }

    // The bytes a capture stream has taken so far.
    std::string_view captured() const { return {buffer_.data(), used_}; }

    // Marks the stream as the output of a running composition for its lifetime.
    class composing_guard {
    public:
        explicit composing_guard(kel_out_stream& out) : out_(out) { ++out_.compositions_; }
        ~composing_guard() { --out_.compositions_; }
        composing_guard(const composing_guard&) = delete;
        composing_guard& operator=(const composing_guard&) = delete;

    private:
        kel_out_stream& out_;
    };

    // In these three, open_since is the kel_created_files() count at which
    // the file was known to be open already: streams onto files created
    // later are not writing it.

    // Writes what every deferring stream into the file has marked as
    // flushed. True when it wrote anything.
    static bool write_flushed_files(file_identity file, std::uint64_t open_since = kel_open_since_unknown);

    // False only when this process is known to write nothing into the file:
    // standard error is fixed and another file, and no deferring stream has
    // it. A file that this process may be writing can grow while it is read.
    static bool may_be_writing(file_identity file, std::uint64_t open_since = kel_open_since_unknown);
    // True when a stream whose flushes wait writes into the file.
    static bool defers_into(file_identity file, std::uint64_t open_since = kel_open_since_unknown);

private:
    void drain();
    void write_long(std::string_view text);
    void take_file(const struct stat* status);
    void write_to_file(std::size_t count);
    void write_to_descriptor(const char* bytes, std::size_t count);
    void write_through(std::string_view text);
    bool defers_flushes() const { return deferring_file_ && compositions_ > 0; }
    bool may_write_into(file_identity file, std::uint64_t open_since);

    // Bytes are always written before they are read, so the buffer's
    // allocator leaves them unset instead of zeroing every new buffer: a site
    // composes one output and several includes per page.
    template <typename T>
    struct unset_allocator : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = unset_allocator<U>;
        };
        template <typename U>
        void construct(U* place) noexcept {
            ::new (static_cast<void*>(place)) U;
        }
        template <typename U, typename... Args>
        void construct(U* place, Args&&... args) {
            ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
        }
    };

    kel_sink kind_;
    std::FILE* file_;  // null for a descriptor sink
    int descriptor_ = -1;
    std::vector<char, unset_allocator<char>> buffer_;
    std::size_t used_ = 0;
    std::size_t flushed_ = 0;  // bytes at the front of buffer_ that a deferred flush marked
    int write_error_ = 0;
    int compositions_ = 0;
    bool deferring_file_ = false;
    // Of a deferring file; not yet taken for a file created just before,
    // which is then the created_-th file created.
    std::optional<file_identity> identity_;
    std::uint64_t created_ = 0;
};
