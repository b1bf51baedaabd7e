#include "halvorin/automation/NumberLiteral.h"

#include <charconv>
#include <system_error>

#include "platform/ScriptError.h"

namespace halvorin::automation {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

size_t SkipDigits(std::string_view text, size_t at) {
    while (at < text.size() && IsDigit(text[at])) ++at;
    return at;
}

// Whether the whole text has the literal's shape; from_chars alone would also take "inf", "nan" and a
// prefix of the text.
bool IsLiteral(std::string_view text) {
    size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t whole = at;
    at = SkipDigits(text, at);
    bool digits = at > whole;
    if (at < text.size() && text[at] == '.') {
        const size_t fraction = ++at;
        at = SkipDigits(text, at);
        digits = digits || at > fraction;
    }
    if (!digits) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const size_t exponent = at;
        at = SkipDigits(text, at);
        if (at == exponent) return false;
    }
    return at == text.size();
}

}  // namespace

std::optional<double> ReadNumberLiteral(std::string_view text) {
    if (!IsLiteral(text)) return std::nullopt;
    // from_chars takes no leading plus.
    const std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    double value = 0;
    const auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (fault == std::errc::result_out_of_range) {
        // Too small for a double is 0, as a script host reads it; too large is an overflow.
        const size_t e = digits.find_first_of("eE");
        if (e != std::string_view::npos && digits[e + 1] == '-') return digits.front() == '-' ? -0.0 : 0.0;
        platform::RaiseStandard(platform::errors::Overflow);
    }
    if (fault != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace halvorin::automation
