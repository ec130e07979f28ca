#include "own_stack_thread.h"

#include <cerrno>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

// The attributes of a thread on the stack at base, freed however the start goes.
class stack_attributes {
public:
    stack_attributes(void* base, std::size_t bytes) {
        if (const int error = ::pthread_attr_init(&attributes_); error != 0)
            throw std::system_error(error, std::generic_category(), "pthread_attr_init");
        if (const int error = ::pthread_attr_setstack(&attributes_, base, bytes); error != 0) {
            ::pthread_attr_destroy(&attributes_);
            throw std::system_error(error, std::generic_category(), "pthread_attr_setstack");
        }
    }
    ~stack_attributes() { ::pthread_attr_destroy(&attributes_); }
    stack_attributes(const stack_attributes&) = delete;
    stack_attributes& operator=(const stack_attributes&) = delete;
    const pthread_attr_t* get() const { return &attributes_; }

private:
    pthread_attr_t attributes_{};
};

// The stack a thread gets by default: the limit on the stack the process
// started with, as the C library takes it.
std::size_t default_stack_bytes() {
    pthread_attr_t defaults;
    std::size_t bytes = 0;
    if (const int error = ::pthread_getattr_default_np(&defaults); error != 0)
        throw std::system_error(error, std::generic_category(), "pthread_getattr_default_np");
    ::pthread_attr_getstacksize(&defaults, &bytes);
    ::pthread_attr_destroy(&defaults);
    return bytes;
}

}  // namespace

kel_own_stack_thread::kel_own_stack_thread(std::function<void()> body) : body_(std::move(body)) {
    const std::size_t stack_bytes = default_stack_bytes();
    // A page below the stack that nothing may touch, so that a stack that
    // overflows faults instead of writing over what lies beneath.
    const auto guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    mapped_ = guard + (stack_bytes + guard - 1) / guard * guard;
    mapping_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping_ == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
    try {
        if (::mprotect(mapping_, guard, PROT_NONE) != 0)
            throw std::system_error(errno, std::generic_category(), "mprotect");
        const stack_attributes attributes(static_cast<char*>(mapping_) + guard, mapped_ - guard);
        if (const int error = ::pthread_create(&thread_, attributes.get(), &run, this); error != 0)
            throw std::system_error(error, std::generic_category(), "pthread_create");
    } catch (...) {
        ::munmap(mapping_, mapped_);
        throw;
    }
}

kel_own_stack_thread::~kel_own_stack_thread() {
    ::pthread_join(thread_, nullptr);
    ::munmap(mapping_, mapped_);
}

void* kel_own_stack_thread::run(void* self) {
    static_cast<kel_own_stack_thread*>(self)->body_();
    return nullptr;
}

bool kel_own_stack_thread::stack_available() {
    std::size_t bytes = 0;
    try {
        bytes = default_stack_bytes();
    } catch (const std::system_error&) {
        return false;
    }
    void* const stack = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return false;
    ::munmap(stack, bytes);
    return true;
}
