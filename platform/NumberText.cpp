// The number texts that need nothing of the system: the same code on every build.
#include "platform/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/Regional.h"
#include "platform/ScriptError.h"

namespace platform {

namespace numbertext {

std::string Utf8(char32_t codePoint) {
    std::string out;
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

std::string NonFinite(double value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Infinity" : "Infinity";
}

}  // namespace numbertext

std::string IntegerToText(int64_t value) {
    std::array<char, 24> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Rounds the decimal value as written with 15 significant digits, not the binary value, so that 0.125 and
// 2.675 (stored as 2.67499999...) become "0.13" and "2.68" as a user reading the number expects.
std::string FormatFixed(double value, int decimals) {
    if (decimals < 0 || decimals > 100)
        RaiseStandard(errors::InvalidArgument, "FormatFixed needs 0 to 100 decimals, not " + IntegerToText(decimals));
    if (!std::isfinite(value)) return numbertext::NonFinite(value);
    const std::string decimal = numbertext::Utf8(CurrentRegionalSettings().decimalSeparator);

    // 15 significant digits and the power of ten of the first: value = 0.d1d2...d15 * 10^point.
    std::string digits;
    int point = 0;
    if (value != 0) {
        std::array<char, 64> buffer{};
        auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                    std::chars_format::scientific, 14);
        std::string_view sci(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
        size_t e = sci.find('e');
        for (char c : sci.substr(0, e))
            if (c >= '0' && c <= '9') digits += c;
        int exponent = 0;
        std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
        point = exponent + 1;
    }

    // Keep point + decimals digits, rounding the rest away from zero when it starts with 5 or more.
    int keep = point + decimals;
    std::string kept;  // the kept digits, as an integer count of 10^-decimals
    if (keep >= static_cast<int>(digits.size())) {
        kept = digits + std::string(static_cast<size_t>(keep) - digits.size(), '0');
    } else if (keep >= 0) {
        kept = digits.substr(0, static_cast<size_t>(keep));
        if (digits[static_cast<size_t>(keep)] >= '5') {
            int i = keep - 1;
            for (; i >= 0 && kept[static_cast<size_t>(i)] == '9'; --i) kept[static_cast<size_t>(i)] = '0';
            if (i >= 0) {
                ++kept[static_cast<size_t>(i)];
            } else {
                kept.insert(kept.begin(), '1');
            }
        }
    }
    // Pad so there is at least one digit before the separator.
    if (kept.size() < static_cast<size_t>(decimals) + 1)
        kept.insert(0, static_cast<size_t>(decimals) + 1 - kept.size(), '0');

    // A negative value keeps its sign even when it rounds to zero: -0.004 is "-0.00".
    std::string text = value < 0 ? "-" : "";
    text += kept.substr(0, kept.size() - static_cast<size_t>(decimals));
    if (decimals > 0) text += decimal + kept.substr(kept.size() - static_cast<size_t>(decimals));
    return text;
}

}  // namespace platform
