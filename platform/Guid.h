/*
 * Turns identifier text into a four-field value that can be compared and hashed. Parse serves both
 * run-time text and source literals: bad text gives an empty optional, which GuidOf turns into a
 * compile error. The bytes are gathered in text order and joined by shifts, so the fields come out
 * the same on any host byte order.
 */
#pragma once
// 128-bit interface and class identifiers, in the usual {8-4-4-4-12} text form.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace platform {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    friend constexpr bool operator==(const Guid&, const Guid&) = default;

    // Accepts "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional), hex digits of either case.
    static constexpr std::optional<Guid> Parse(std::string_view text);
    PLATFORM_API std::string ToString() const;  // upper-case, with braces
};

namespace detail {
constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace detail

constexpr std::optional<Guid> Guid::Parse(std::string_view text) {
    if (text.size() == 38) {
        // Once the braces are stripped, both forms share the hyphen positions tested below.
        if (text.front() != '{' || text.back() != '}') return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return std::nullopt;
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
    uint8_t bytes[16]{};
    int nibble = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        int v = detail::HexValue(text[i]);
        if (v < 0) return std::nullopt;
        // The first digit of a pair fills the high half: "C0" stores 0xC0, then ORs in 0. `nibble`
        // counts digits only, so the 36 characters less 4 hyphens fill exactly 16 bytes.
        bytes[nibble / 2] = static_cast<uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
        ++nibble;
    }
    Guid g;
    g.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
    return g;
}

// For identifiers written in the source: a malformed literal fails to compile.
consteval Guid GuidOf(std::string_view text) {
    auto g = Guid::Parse(text);
    // A throw reached during constant evaluation is not a constant expression, which stops the
    // build.
    if (!g) throw "malformed GUID literal";
    return *g;
}

struct GuidHash {
    size_t operator()(const Guid& g) const noexcept {
        // Every field that == compares goes in, so equal values hash alike.
        uint64_t h = g.data1;
        h = h * 1000003u ^ g.data2;
        h = h * 1000003u ^ g.data3;
        for (auto b : g.data4) h = h * 131u ^ b;
        return std::hash<uint64_t>{}(h);
    }
};

}  // namespace platform
