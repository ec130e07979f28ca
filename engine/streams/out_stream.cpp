#include "out_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <string>
#include <system_error>

#include "file_system.h"

namespace {

constexpr std::size_t file_buffer_size = 64 * 1024;
// The buffers a thread writes a page from: large enough that handing one
// over costs little beside its write.
constexpr std::size_t background_buffer_size = 1024 * 1024;
constexpr std::size_t capture_initial_size = 256;
constexpr std::size_t null_buffer_size = 256;

}  // namespace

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
bool can_defer_flushes(const kel_disk& disk, const struct stat& out) {
    if (!S_ISREG(out.st_mode)) return false;
    if (const std::optional<kel_file_identity>& err = disk.written().standard_error())
        return *err != kel_identity_of(out);
    struct stat err {};
    return !disk.system().status_of(2, err) || kel_identity_of(err) != kel_identity_of(out);
}

}  // namespace

kel_out_stream::kel_out_stream(kel_sink kind) : kind_(kind), buffer_(buffer_size_for(kind)) {}

kel_out_stream::kel_out_stream(kel_disk& disk, std::FILE* file)
    : kind_(kel_sink::file), file_(file), buffer_(buffer_size_for(kel_sink::file)), disk_(&disk) {
    take_file(nullptr);
}

kel_out_stream::kel_out_stream(kel_disk& disk, const kel_page_descriptor& page)
    : kind_(kel_sink::file),
      descriptor_(page.descriptor),
      buffer_(buffer_size_for(kel_sink::file)),
      stale_(page.stale_bytes),
      disk_(&disk) {
    if (!page.created) {
        take_file(page.status);
        // A stream that writes at every flush keeps no old byte in its file.
        if (!deferring_file_) cut_stale_bytes();
        held_ = holding_ = page.held && deferring_file_;
        return;
    }
    // A file created just now is regular, empty and no other open file,
    // standard error included, and none of the templates kept from before:
    // it defers its flushes without any status taken.
    deferring_file_ = true;
    held_ = holding_ = page.held;
    created_ = disk.written().record_created();
    disk.written().record_waiting_writer(*this);
}

void kel_out_stream::take_file(const struct stat* known) {
    if (file_ != nullptr) {
        // This stream does the buffering, so the C stream's own buffer would only copy twice.
        std::setvbuf(file_, nullptr, _IONBF, 0);
        descriptor_ = ::fileno(file_);
    }
    struct stat status {};
    if (known != nullptr) status = *known;
    const bool identified = known != nullptr || disk_->system().status_of(descriptor_, status);
    // Bytes read from the file before must not stand for what this stream writes.
    disk_->written().record_opened_for_writing(identified ? std::optional(kel_identity_of(status)) : std::nullopt);
    deferring_file_ = identified && can_defer_flushes(*disk_, status);
    if (!deferring_file_) return;
    identity_ = kel_identity_of(status);
    disk_->written().record_waiting_writer(*this);
}

kel_out_stream::~kel_out_stream() {
    if (kind_ != kel_sink::file || descriptor_ < 0) return;
    compositions_ = 0;
    flush();
    if (deferring_file_) disk_->written().forget_waiting_writer(*this);
}

// A stream whose file's identity cannot be taken may be writing any file.
bool kel_out_stream::may_write_into(kel_file_identity file, std::uint64_t open_since) {
    if (created_ > open_since) return false;
    if (!identity_) {
        struct stat status {};
        if (!disk_->system().status_of(descriptor_, status)) return true;
        identity_ = kel_identity_of(status);
    }
    return *identity_ == file;
}

// The file then holds exactly the bytes flushed so far; a held page's file
// holds what it held, which its reader was asked about (lets_read).
bool kel_out_stream::write_flushed_into(kel_file_identity file, std::uint64_t open_since) {
    if (holding_ || refusal_ != kel_page_refusal::none) return false;
    if ((flushed_ == 0 && stale_ == 0 && !background_) || !may_write_into(file, open_since)) return false;
    settle();
    if (flushed_ > 0) write_to_file(flushed_);
    cut_stale_bytes();
    return true;
}

// Only a held page is asked: a stream that is not held hands its flushed
// bytes to its file before it is read (write_flushed_into), and a page that
// was refused leaves its file as it was.
bool kel_out_stream::lets_read(kel_file_identity file, std::uint64_t size, std::uint64_t open_since) {
    if (!held_ || refusal_ != kel_page_refusal::none) return true;
    // A page created empty has nothing in its file while it holds its bytes,
    // so a file with bytes is another: no status of the page is taken.
    if (holding_ && created_ != 0 && !identity_ && size > 0) return true;
    if (!may_write_into(file, open_since)) return true;
    if (!holding_) return false;
    reads_itself_ = true;
    return true;
}

// While a held page holds its bytes, its buffer grows to take needed bytes,
// at once to held_bytes: the buffer's memory is only ever touched as far as
// it is filled, and a page that outgrows its first buffer is copied once;
// past them the page is released. True when it holds them.
bool kel_out_stream::hold(std::size_t needed) {
    if (!holding_) return false;
    if (needed > held_bytes) {
        release();
        return false;
    }
    if (needed > buffer_.size()) buffer_.resize(held_bytes);
    return true;
}

// The held page's first bytes are about to reach its file. A page whose
// composition read the file, or whose file a composition of the run read,
// is refused, its file untouched; otherwise the old page is cut to its first
// byte, which the first byte written replaces, so that a page that a kill
// cuts short is visibly short (that one old byte, or the beginning of the
// new page), never its new beginning over its old end. Emptying it outright
// would cost far more: the file system gives up the page's block, then
// allocates it again and writes the page out when it is closed, at ten times
// the time of a rebuild (bench/README.md).
void kel_out_stream::release() {
    holding_ = false;
    if (reads_itself_)
        refusal_ = kel_page_refusal::included_by_page;
    else if (created_ == 0 && identity_ && disk_->written().read_by_run(*identity_))
        refusal_ = kel_page_refusal::included_by_run;
    if (refusal_ != kel_page_refusal::none) {
        used_ = flushed_ = 0;
        stale_ = 0;
        return;
    }
    if (stale_ <= 1) return;
    if (!disk_->system().cut(descriptor_, 1) && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
    stale_ = 1;
}

void kel_out_stream::cut_stale_bytes() {
    if (refusal_ != kel_page_refusal::none) {
        stale_ = 0;
        return;
    }
    settle();
    if (stale_ > written_ && !disk_->system().cut(descriptor_, static_cast<off_t>(written_)) && write_error_ == 0)
        write_error_ = errno != 0 ? errno : EIO;
    stale_ = 0;
}

void kel_out_stream::write_to_file(std::size_t count) {
    settle();
    // A C stream has no buffer of its own (take_file), so its descriptor is
    // written directly, as write_through writes it too.
    write_to_descriptor(buffer_.data(), count);
    std::memmove(buffer_.data(), buffer_.data() + count, used_ - count);
    used_ -= count;
    flushed_ = 0;
}

// As a C stream without a buffer writes: on until every byte is out or a write fails.
void kel_out_stream::write_to_descriptor(const char* bytes, std::size_t count) {
    if (!writes() || count == 0) return;
    const write_outcome outcome = disk_->system().write_all(descriptor_, bytes, count);
    written_ += static_cast<std::uint64_t>(outcome.written);
    write_error_ = outcome.error;
}

// Only a page of a regular file, written through calls that may be made
// from any thread, and only once it is long.
void kel_out_stream::start_background_when_long() {
    if (!deferring_file_ || written_ < next_background_try_ || !disk_->system().callable_from_any_thread()) return;
    try {
        background_ = std::make_unique<kel_background_writer>(disk_->system());
    } catch (const std::system_error&) {
        // The system may have a thread to spare by the next megabyte.
        next_background_try_ = written_ + background_after_bytes;
        return;
    }
    buffer_.resize(background_buffer_size);
    spare_.resize(background_buffer_size);
}

// As write_to_file(used_) writes the buffer, but from the spare buffer by
// the writer's thread while this one fills the buffer again.
void kel_out_stream::hand_to_background() {
    settle();
    if (writes()) {
        buffer_.swap(spare_);
        background_->start(descriptor_, spare_.data(), used_);
    }
    used_ = 0;
    flushed_ = 0;
}

// The write in flight done, and counted as write_to_descriptor counts one.
void kel_out_stream::settle() {
    if (!background_) return;
    const write_outcome outcome = background_->finish();
    written_ += static_cast<std::uint64_t>(outcome.written);
    if (write_error_ == 0) write_error_ = outcome.error;
}

void kel_out_stream::drain() {
    switch (kind_) {
    case kel_sink::capture: buffer_.resize(buffer_.size() * 2); return;
    case kel_sink::file:
        if (hold(buffer_.size() + 1)) return;
        if (background_) {
            hand_to_background();
        } else {
            write_to_file(used_);
            start_background_when_long();
        }
        return stop_composing_when_failed();
    case kel_sink::null: used_ = 0; return;
    }
}

// Writes the buffered bytes and then text with one call, so that a long run
// of text goes to the file without being copied into the buffer first.
void kel_out_stream::write_through(std::string_view text) {
    settle();
    if (writes()) {
        const write_outcome outcome = disk_->system().write_both(descriptor_, {buffer_.data(), used_}, text);
        written_ += static_cast<std::uint64_t>(outcome.written);
        write_error_ = outcome.error;
    }
    used_ = 0;
    flushed_ = 0;
}

// A text that does not fit the buffer as it is, or is long enough to go to
// the file past the buffer.
void kel_out_stream::write_long(std::string_view text) {
    // A long text is written from where it lies, the buffer before it, even
    // where a thread writes the buffers: copying it into them to have its
    // write made there costs more than it spares (measured on plain text).
    if (kind_ == kel_sink::file && text.size() >= file_buffer_size / 2) {
        // A held page takes it into its buffer instead, while it holds.
        if (!hold(used_ + text.size())) {
            write_through(text);
            return stop_composing_when_failed();
        }
        std::memcpy(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
        return;
    }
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

void kel_out_stream::stop_composing_when_failed() const {
    if (write_error_ != 0 && compositions_ > 0) throw kel_write_failed{write_error_};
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

bool kel_out_stream::flush_now() {
    if (kind_ != kel_sink::file) return write_error_ == 0;
    if (holding_) release();
    settle();
    if (used_ > 0) write_to_file(used_);
    if (stale_ != 0) cut_stale_bytes();
    return write_error_ == 0;
}
