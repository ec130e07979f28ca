// A thread that runs on a stack of its own, made when it starts and given
// back to the system when it is joined. The C library keeps the stacks of
// the threads that end for threads started later: under a limit on the
// address space, what they keep is then missing to the thread that goes on
// alone after them.
#pragma once

#include <cstddef>
#include <functional>
#include <pthread.h>

class kel_own_stack_thread {
public:
    // Runs body on a thread with as much stack as a thread gets by default;
    // throws std::system_error when the stack or the thread cannot be had.
    // body must not throw.
    explicit kel_own_stack_thread(std::function<void()> body);
    // Joins the thread.
    ~kel_own_stack_thread();
    kel_own_stack_thread(const kel_own_stack_thread&) = delete;
    kel_own_stack_thread& operator=(const kel_own_stack_thread&) = delete;

    // Whether a thread's stack can be had now, the space it takes given back
    // at once: a run that has no room for one composes as one job does,
    // without first making what the jobs would share.
    static bool stack_available();

    // The thread, for a signal sent to it alone.
    unsigned long handle() const { return static_cast<unsigned long>(thread_); }

private:
    static void* run(void* self);
    std::function<void()> body_;
    void* mapping_ = nullptr;
    std::size_t mapped_ = 0;
    pthread_t thread_{};
};
