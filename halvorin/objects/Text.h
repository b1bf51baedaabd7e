#pragma once
// Small text helpers for the host's error descriptions.
#include <cstdio>
#include <string>
#include <string_view>

namespace halvorin::objects::text {

// Shortest round-trip form of a double, e.g. "12.5".
inline std::string Number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

inline std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// "1 sample", "3 samples".
inline std::string Counted(long long count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace halvorin::objects::text
