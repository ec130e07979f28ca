// The descriptor calls of the tools against a signal that interrupts them:
// a write blocked on a full pipe, and a read blocked on an empty one, go on
// after the signal's handler instead of failing with EINTR.
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "io_calls.h"
#include "unique_fd.h"

namespace {

std::atomic<int> interruptions{0};

void count_interruption(int) { interruptions.fetch_add(1); }

// A handler installed without SA_RESTART, so that a blocked call returns
// EINTR instead of being restarted by the kernel; the old one comes back.
class interrupting_handler {
public:
    interrupting_handler() {
        struct sigaction action {};
        action.sa_handler = count_interruption;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &previous_);
    }
    ~interrupting_handler() { ::sigaction(SIGUSR1, &previous_, nullptr); }
    interrupting_handler(const interrupting_handler&) = delete;
    interrupting_handler& operator=(const interrupting_handler&) = delete;

private:
    struct sigaction previous_ {};
};

struct pipe_ends {
    unique_fd read;
    unique_fd write;
};

pipe_ends make_pipe() {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    return {unique_fd{fds[0]}, unique_fd{fds[1]}};
}

// Fills the pipe until a write would block.
std::size_t fill(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t put; (put = ::write(fd, block.data(), block.size())) > 0;) filled += static_cast<std::size_t>(put);
    ::fcntl(fd, F_SETFL, flags);
    return filled;
}

// Signals the thread once it has had the time to block in its call, waits
// for the handler to have run, then lets the call go on with what follows.
template <typename Then>
std::thread interrupt_then(pthread_t blocked, Then then) {
    return std::thread([blocked, then] {
        const int before = interruptions.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::pthread_kill(blocked, SIGUSR1);
        while (interruptions.load() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        then();
    });
}

TEST(write_all, goes_on_after_a_signal_interrupts_a_blocked_write) {
    const interrupting_handler handler;
    pipe_ends ends = make_pipe();
    ASSERT_TRUE(ends.read && ends.write);
    const std::size_t filled = fill(ends.write.get());
    const std::string text(10000, 'y');
    std::size_t drained = 0;
    std::thread reader = interrupt_then(::pthread_self(), [&] {
        char buffer[4096];
        for (ssize_t got; drained < filled + text.size() && (got = ::read(ends.read.get(), buffer, sizeof buffer)) > 0;)
            drained += static_cast<std::size_t>(got);
    });
    const write_outcome outcome = write_all(ends.write.get(), text.data(), text.size());
    ends.write.close();  // a write that gave up must not leave the reader waiting
    reader.join();
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.written, text.size());
    EXPECT_EQ(drained, filled + text.size());
}

TEST(writes, tell_how_far_they_got_when_the_reader_is_gone) {
    struct writer_case {
        const char* name;
        write_outcome (*write)(int fd);
    };
    const writer_case writers[] = {
        {"write_all", [](int fd) { return write_all(fd, "abc", 3); }},
        {"write_both", [](int fd) { return write_both(fd, "abc", "def"); }},
    };
    for (const writer_case& c : writers) {
        pipe_ends ends = make_pipe();
        ASSERT_TRUE(ends.read && ends.write);
        ends.read.close();
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        const write_outcome outcome = c.write(ends.write.get());
        std::signal(SIGPIPE, previous);
        EXPECT_EQ(outcome.written, 0U) << c.name;
        EXPECT_EQ(outcome.error, EPIPE) << c.name;
    }
}

TEST(write_both, goes_on_after_a_signal_interrupts_a_blocked_write_and_keeps_the_order_of_its_parts) {
    // The parts are longer than the room the pipe has left, so that some
    // write ends inside the first part, some inside the second, and the
    // rest of each must follow in order.
    const interrupting_handler handler;
    pipe_ends ends = make_pipe();
    ASSERT_TRUE(ends.read && ends.write);
    const std::size_t filled = fill(ends.write.get());
    std::string first(filled + 1000, 'a');
    first.back() = 'b';
    const std::string second(filled + 3000, 'c');
    std::string drained;
    std::thread reader = interrupt_then(::pthread_self(), [&] {
        char buffer[4096];
        for (ssize_t got; drained.size() < filled + first.size() + second.size() &&
                          (got = ::read(ends.read.get(), buffer, sizeof buffer)) > 0;)
            drained.append(buffer, static_cast<std::size_t>(got));
    });
    const write_outcome outcome = write_both(ends.write.get(), first, second);
    ends.write.close();  // a write that gave up must not leave the reader waiting
    reader.join();
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.written, first.size() + second.size());
    EXPECT_EQ(drained, std::string(filled, 'x') + first + second);
}

TEST(read_some, goes_on_after_a_signal_interrupts_a_blocked_read) {
    const interrupting_handler handler;
    pipe_ends ends = make_pipe();
    ASSERT_TRUE(ends.read && ends.write);
    std::thread writer = interrupt_then(::pthread_self(), [&] { (void)!::write(ends.write.get(), "late", 4); });
    char buffer[8];
    const ssize_t got = read_some(ends.read.get(), buffer, sizeof buffer);
    writer.join();
    ASSERT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "late");
}

}  // namespace
