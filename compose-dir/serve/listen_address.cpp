/*
 * Turns a listen address given as text into an address and a port, and puts the two back together
 * as a URL names them. The parser tells the three accepted shapes apart by their punctuation and
 * has inet_pton check the address, while the port goes through one shared check at the end. A bad
 * part gives nothing at all, not a half-filled result.
 */
#include "listen_address.h"

#include <arpa/inet.h>
#include <charconv>
#include <netinet/in.h>

namespace {

std::optional<std::uint16_t> read_port(const std::string& text) {
    unsigned number = 0;
    const char* end = text.data() + text.size();
    // Five characters are enough for 65535 and cannot overflow number: "00080" is read as 80,
    // "70000" fails the range check below.
    if (text.empty() || text.size() > 5 || text[0] == '+') return std::nullopt;
    const auto [stop, failure] = std::from_chars(text.data(), end, number);
    if (failure != std::errc() || stop != end || number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

bool is_address(int family, const std::string& text) {
    in6_addr parsed{};
    return ::inet_pton(family, text.c_str(), &parsed) == 1;
}

}  // namespace

std::string kel_listen_address::authority(std::uint16_t port_taken) const {
    const std::string host = ipv6() ? "[" + address + "]" : address;
    return host + ":" + std::to_string(port_taken);
}

std::optional<kel_listen_address> kel_read_listen_address(const std::string& text) {
    kel_listen_address where;
    std::string port = text;
    if (text.starts_with('[')) {
        // In "[::1]:8080" close is 4, so the address is the 3 characters from 1 and the port
        // starts at 6.
        const std::size_t close = text.find("]:");
        if (close == std::string::npos) return std::nullopt;
        where.address = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (!is_address(AF_INET6, where.address)) return std::nullopt;
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        where.address = text.substr(0, colon);
        port = text.substr(colon + 1);
        // An IPv6 address without brackets ends here: "::1:8080" splits into "::1" and "8080", and
        // "::1" is no IPv4 address.
        if (!is_address(AF_INET, where.address)) return std::nullopt;
    }
    const std::optional<std::uint16_t> number = read_port(port);
    if (!number) return std::nullopt;
    where.port = *number;
    return where;
}
