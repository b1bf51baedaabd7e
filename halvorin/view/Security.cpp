/*
 * Draws the random token, compares secrets and decides which Host headers are accepted.
 * HostAllowed splits the header into name and port, wants the exact port, and then takes
 * "localhost" or an address literal that fits the address the server is bound to. Parts that
 * cannot be read as expected lead to a refusal.
 */
#include "halvorin/view/Security.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace halvorin::view {

std::string NewToken() {
    unsigned char bytes[32];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from `filled` until all 32 are there.
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error(std::string("cannot draw a random token: ") + std::strerror(errno));
        filled += static_cast<size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: the byte 0xa7 becomes "a7".
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

bool SameSecret(std::string_view given, std::string_view expected) noexcept {
    if (given.size() != expected.size()) return false;
    // Differences are gathered with OR and no early exit; volatile keeps the compiler from cutting
    // the loop short once one is found.
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < given.size(); ++i)
        difference = difference | static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

namespace {

bool IsIpv4Literal(const std::string& name) {
    unsigned char buffer[4];
    return ::inet_pton(AF_INET, name.c_str(), buffer) == 1;
}

bool IsIpv6Literal(const std::string& name) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

bool IsAnyAddress(const std::string& address) {
    return address == "0.0.0.0" || address == "::";
}

}  // namespace

bool IsLoopback(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return address == "::1" || address == "localhost";
}

bool HostAllowed(std::string_view hostHeader, const std::string& bindAddress, int port) {
    std::string name;
    std::string_view portText;
    const bool bracketed = !hostHeader.empty() && hostHeader.front() == '[';
    if (bracketed) {
        const size_t close = hostHeader.find(']');
        if (close == std::string_view::npos) return false;
        name = std::string(hostHeader.substr(1, close - 1));
        // For "[::1]:8080" the bracket closes at 4, the name is "::1" and the port text "8080". A
        // header ending at the bracket yields an empty piece here and is refused, so the substr
        // below stays in range.
        if (hostHeader.substr(close + 1, 1) != ":") return false;
        portText = hostHeader.substr(close + 2);
    } else {
        const size_t colon = hostHeader.rfind(':');
        if (colon == std::string_view::npos) return false;
        name = std::string(hostHeader.substr(0, colon));
        portText = hostHeader.substr(colon + 1);
    }
    // Compared as text, so "08080" does not match port 8080.
    if (portText != std::to_string(port)) return false;
    if (name == "localhost") return true;
    // A rebinding attack comes under a domain name; an address typed by the user names the machine itself. An
    // IPv6 address is written in brackets, and only it.
    if (bracketed ? !IsIpv6Literal(name) : !IsIpv4Literal(name)) return false;
    if (IsAnyAddress(bindAddress)) return true;
    return name == bindAddress || IsLoopback(name);
}

}  // namespace halvorin::view
