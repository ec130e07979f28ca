// The stream the engine composes into: a file, a capture buffer that can be
// read back, or a null sink. It keeps its own buffer so that writing one
// byte is an inline pointer bump; only draining the buffer calls out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "background_writer.h"
#include "disk.h"
#include "same_file.h"

// A page's file as its opener hands it to an output stream: a descriptor
// that the stream does not own, and what the opener knows of it.
struct kel_page_descriptor {
    int descriptor = -1;
    // Its status, just taken by the opener, which the stream then need not
    // take again; or null to have it taken.
    const struct stat* status = nullptr;
    // Created just now, empty (O_CREAT | O_EXCL): no file that was open
    // before can be that file, so its identity is only taken when a file
    // opened later has to be told from it.
    bool created = false;
    // Bytes of an earlier version still at the start of the file, which the
    // first bytes written replace; a file left with fewer bytes written is
    // cut to what was written. More than one only for a held page, which
    // cuts them to the first just before its first write.
    std::uint64_t stale_bytes = 0;
    // Held: while its composition runs, the page is neither cut nor written
    // until its bytes pass kel_out_stream::held_bytes, so that a composition
    // that reads the file (a page that includes itself, or a part it is
    // written over) finds it as it was. A held page whose file was read by
    // its composition, or by the run before, is then never written
    // (kel_out_stream::refusal). Only a file whose flushes wait is held.
    bool held = false;
};

// Why a held page was not written.
enum class kel_page_refusal : unsigned char {
    none,
    included_by_page,  // its own composition read its file
    included_by_run,   // a composition of the run read its file before
};

// Where a kel_out_stream's bytes go.
enum class kel_sink {
    file,     // a C stream or a descriptor that the output stream does not own
    capture,  // memory, read back with captured()
    null,     // nowhere
};

// Thrown by a file stream whose write failed while a composition writes
// into it (a full disk, a broken pipe, a file past its size limit): the page
// cannot be written, so composing the rest of it would only spend time.
struct kel_write_failed {
    int error;
};

// A writable stream: a file, a capture buffer that can be read back, or a
// null sink that discards everything.
class kel_out_stream final : private kel_waiting_writer {
public:
    // A capture or a null sink.
    explicit kel_out_stream(kel_sink kind);
    // A file sink onto a C stream that the output stream does not own,
    // written through its descriptor on the disk.
    kel_out_stream(kel_disk& disk, std::FILE* file);
    // A file sink onto a page's descriptor, written without a C stream.
    kel_out_stream(kel_disk& disk, const kel_page_descriptor& page);

    kel_out_stream(const kel_out_stream&) = delete;
    kel_out_stream& operator=(const kel_out_stream&) = delete;
    ~kel_out_stream();

    void put(unsigned char c) {
        if (used_ == buffer_.size()) [[unlikely]]
            drain();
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
    // is also standard error are written at every flush. A held page's bytes
    // wait longer: until they pass held_bytes or the composition has ended,
    // a reader of its file finds the file as it was.
    bool flush() {
        // Most flushes are a get's or a set's in a page: they only mark the bytes.
        if (defers_flushes()) [[likely]] {
            flushed_ = used_;
            return write_error_ == 0;
        }
        return flush_now();
    }
    // True when some write to the file failed.
    bool failed() const { return write_error_ != 0; }
    // The errno of the failed write.
    int write_error() const { return write_error_; }

    // The bytes a capture stream has taken so far.
    std::string_view captured() const { return {buffer_.data(), used_}; }

    // Why a held page is not written, once it would have been: nothing has
    // been cut or written then, and nothing will be.
    kel_page_refusal refusal() const { return refusal_; }
    // What a held page holds before its first write: a page below this
    // size reaches its file in one write, after its composition.
    static constexpr std::size_t held_bytes = 1024 * 1024;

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

private:
    bool flush_now();
    void drain();
    void start_background_when_long();
    void hand_to_background();
    void settle();
    void write_long(std::string_view text);
    void take_file(const struct stat* status);
    void write_to_file(std::size_t count);
    void write_to_descriptor(const char* bytes, std::size_t count);
    void write_through(std::string_view text);
    void cut_stale_bytes();
    void stop_composing_when_failed() const;
    bool hold(std::size_t needed);
    void release();
    bool writes() const { return write_error_ == 0 && refusal_ == kel_page_refusal::none; }
    bool defers_flushes() const { return deferring_file_ && compositions_ > 0; }
    // As a writer whose flushes wait, in the record of written files.
    bool may_write_into(kel_file_identity file, std::uint64_t open_since) override;
    bool write_flushed_into(kel_file_identity file, std::uint64_t open_since) override;
    bool lets_read(kel_file_identity file, std::uint64_t size, std::uint64_t open_since) override;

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
    std::FILE* file_ = nullptr;  // null for a descriptor sink
    int descriptor_ = -1;
    std::vector<char, unset_allocator<char>> buffer_;
    std::size_t used_ = 0;
    std::size_t flushed_ = 0;  // bytes at the front of buffer_ that a deferred flush marked
    int write_error_ = 0;
    int compositions_ = 0;
    bool deferring_file_ = false;
    // Of a deferring file; not yet taken for a file created just before,
    // which is then the created_-th file created.
    std::optional<kel_file_identity> identity_;
    std::uint64_t created_ = 0;
    // Bytes written to the descriptor, and those of the earlier version that
    // may still lie past them.
    std::uint64_t written_ = 0;
    std::uint64_t stale_ = 0;
    // A held page (kel_page_descriptor::held), which holds its bytes back
    // while holding_; reads_itself_ once its composition opened its file.
    bool held_ = false;
    bool holding_ = false;
    bool reads_itself_ = false;
    kel_page_refusal refusal_ = kel_page_refusal::none;
    kel_disk* disk_ = nullptr;  // for a file sink
    // A long page's full buffers are written by a thread of its own, from
    // the spare buffer, while the next one fills: once this many bytes have
    // gone out, so that no page of an ordinary site ever starts a thread.
    static constexpr std::uint64_t background_after_bytes = 1024 * 1024;
    std::unique_ptr<kel_background_writer> background_;
    std::vector<char, unset_allocator<char>> spare_;
    std::uint64_t next_background_try_ = background_after_bytes;
};
