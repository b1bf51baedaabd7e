#pragma once
// The viewer's guards: its secret token and the Host header check against DNS rebinding.
#include <string>
#include <string_view>

namespace halvorin::view {

// 256 bits from the system's random source, as 64 hex digits. Throws std::runtime_error when it fails.
std::string NewToken();

// Compares in time that depends on the lengths only, so a guess cannot be refined by timing.
bool SameSecret(std::string_view given, std::string_view expected) noexcept;

// Whether a request's Host header names this server: "localhost" or an IP literal, with the bound port;
// when bound to one particular address, that address or a loopback one.
bool HostAllowed(std::string_view hostHeader, const std::string& bindAddress, int port);

bool IsLoopback(const std::string& address);

}  // namespace halvorin::view
