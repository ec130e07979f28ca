#include "stream.h"

#include <cerrno>
#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t file_buffer_size = 64 * 1024;
constexpr std::size_t capture_initial_size = 256;
constexpr std::size_t null_buffer_size = 256;

}  // namespace

kel_in_stream::kel_in_stream(file_ptr file)
    : file_(std::move(file)), buffer_(std::make_unique<unsigned char[]>(file_buffer_size)) {
    begin_ = cur_ = end_ = buffer_.get();
}

kel_in_stream::kel_in_stream(const void* data, std::size_t size)
    : memory_(static_cast<const unsigned char*>(data)), memory_size_(size) {
    rewind();
}

void kel_in_stream::rewind() {
    base_ = 0;
    if (!file_) {
        begin_ = cur_ = memory_;
        end_ = memory_ + memory_size_;
        return;
    }
    std::rewind(file_.get());
    begin_ = cur_ = end_ = buffer_.get();
}

int kel_in_stream::refill() {
    if (!file_) return end_of_input;
    base_ += static_cast<std::uint64_t>(end_ - begin_);
    const std::size_t got = std::fread(buffer_.get(), 1, file_buffer_size, file_.get());
    begin_ = cur_ = buffer_.get();
    end_ = begin_ + got;
    if (got == 0) {
        if (std::ferror(file_.get()) && read_error_ == 0) read_error_ = errno != 0 ? errno : EIO;
        return end_of_input;
    }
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

}  // namespace

kel_out_stream::kel_out_stream(kel_sink kind, std::FILE* file)
    : kind_(kind), file_(file), buffer_(buffer_size_for(kind)) {
    // This stream does the buffering, so the C stream's own buffer would only copy twice.
    if (kind_ == kel_sink::file) std::setvbuf(file_, nullptr, _IONBF, 0);
}

kel_out_stream::~kel_out_stream() {
    if (kind_ == kel_sink::file && file_ != nullptr) flush();
}

void kel_out_stream::drain() {
    switch (kind_) {
    case kel_sink::capture:
        buffer_.resize(buffer_.size() * 2);
        return;
    case kel_sink::file:
        flush();
        return;
    case kel_sink::null:
        used_ = 0;
        return;
    }
}

void kel_out_stream::write(std::string_view text) {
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
    if (kind_ == kel_sink::file && used_ > 0) {
        if (write_error_ == 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_)
            write_error_ = errno != 0 ? errno : EIO;
        used_ = 0;
    }
    return write_error_ == 0;
}
