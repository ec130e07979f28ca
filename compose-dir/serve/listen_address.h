// Where the preview listens, as the command line gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// An IPv4 or IPv6 address and a port; port 0 takes any free one.
struct kel_listen_address {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8080;

    bool ipv6() const { return address.find(':') != std::string::npos; }
    // "127.0.0.1:8080", "[::1]:8080": as a URL names it.
    std::string authority(std::uint16_t port_taken) const;
};

// Reads "PORT", "ADDRESS:PORT" or "[IPV6-ADDRESS]:PORT"; nothing when it
// is not one of them.
std::optional<kel_listen_address> kel_read_listen_address(const std::string& text);
