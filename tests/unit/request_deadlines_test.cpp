// The preview's bound on the time a connection takes to bring its request:
// shut down once past it, never while answering, never after it closed.
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "request_deadlines.h"
#include "unique_fd.h"

namespace {

using namespace std::chrono_literals;

struct connected_pair {
    unique_fd server;
    unique_fd client;
    connected_pair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            server = unique_fd(ends[0]);
            client = unique_fd(ends[1]);
        }
    }
};

// True when the client's end reads the end of the stream within wait.
bool client_sees_the_end(const connected_pair& pair, std::chrono::milliseconds wait) {
    pollfd waiting{pair.client.get(), POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    return ::recv(pair.client.get(), &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(request_deadlines, shut_a_connection_down_once_its_request_is_overdue) {
    const connected_pair slow;
    ASSERT_TRUE(slow.server && slow.client);
    kel_request_deadlines deadlines(20ms);
    int token = 0;
    deadlines.waiting(&token, slow.server.get());
    EXPECT_TRUE(client_sees_the_end(slow, 10s));
    deadlines.closed(&token);
}

TEST(request_deadlines, leave_a_connection_being_answered_or_closed_alone) {
    const connected_pair answered;
    const connected_pair gone;
    ASSERT_TRUE(answered.server && gone.server);
    kel_request_deadlines deadlines(20ms);
    int tokens[2] = {};
    deadlines.waiting(&tokens[0], answered.server.get());
    deadlines.answering(&tokens[0]);
    deadlines.waiting(&tokens[1], gone.server.get());
    deadlines.closed(&tokens[1]);
    // Twenty bounds pass: neither is shut down.
    EXPECT_FALSE(client_sees_the_end(answered, 400ms));
    EXPECT_FALSE(client_sees_the_end(gone, 1ms));
    // An answer's end starts the bound again, for the next request.
    deadlines.waiting(&tokens[0], answered.server.get());
    EXPECT_TRUE(client_sees_the_end(answered, 10s));
}

}  // namespace
