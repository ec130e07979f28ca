// What --serve takes as the address to listen on, and what it refuses.
#include <gtest/gtest.h>

#include "listen_address.h"

namespace {

// The defaults let a refused row stop after false; its other fields are never compared.
struct address_case {
    const char* text;
    bool read;
    const char* address = "";
    unsigned port = 0;
    const char* authority = "";
};

TEST(listen_address, reads_a_port_an_ipv4_address_or_an_ipv6_one_in_brackets) {
    const address_case cases[] = {
        {"8000", true, "127.0.0.1", 8000, "127.0.0.1:8000"},
        {"0", true, "127.0.0.1", 0, "127.0.0.1:0"},
        {"65535", true, "127.0.0.1", 65535, "127.0.0.1:65535"},
        {"0.0.0.0:80", true, "0.0.0.0", 80, "0.0.0.0:80"},
        {"[::1]:8080", true, "::1", 8080, "[::1]:8080"},
        {"[::]:9", true, "::", 9, "[::]:9"},
        {"65536", false},
        {"", false},
        {"+80", false},
        {"80x", false},
        {"-1", false},
        {"localhost:80", false},
        {"::1:8080", false},
        {"[::1]", false},
        {"[::1]8080", false},
        {"[127.0.0.1]:80", false},
        {"127.0.0.1:", false},
        {"999999", false},
    };
    for (const address_case& c : cases) {
        const std::optional<kel_listen_address> read = kel_read_listen_address(c.text);
        // A mismatch ends the test here, so the fields below are read only from a result that
        // holds a value.
        ASSERT_EQ(read.has_value(), c.read) << c.text;
        if (!read) continue;
        EXPECT_EQ(read->address, c.address) << c.text;
        EXPECT_EQ(read->port, c.port) << c.text;
        EXPECT_EQ(read->authority(read->port), c.authority) << c.text;
    }
}

}  // namespace
