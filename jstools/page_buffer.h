// A byte buffer that starts on a page boundary. The kernel copies file data
// into an unaligned buffer several times more slowly, so every block buffer
// of the tools is one of these.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

template <typename Byte>
class page_buffer {
public:
    static constexpr std::size_t alignment = 4096;

    // size bytes, all of them zero.
    explicit page_buffer(std::size_t size)
        : bytes_(static_cast<Byte*>(::operator new[](size, std::align_val_t{alignment}))) {
        std::memset(bytes_.get(), 0, size);
    }

    Byte* get() const { return bytes_.get(); }

private:
    struct release {
        void operator()(Byte* p) const noexcept { ::operator delete[](p, std::align_val_t{alignment}); }
    };
    std::unique_ptr<Byte, release> bytes_;
};
