#include "platform/Regional.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>

#include "platform/ScriptError.h"

namespace platform {

namespace {

// Decodes the first code point of a UTF-8 text; nullopt for an empty or malformed text.
std::optional<char32_t> FirstCodePoint(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    unsigned char lead = bytes[0];
    if (lead < 0x80) return lead;
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead >= 0xF8) return std::nullopt;
    char32_t codePoint = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return std::nullopt;
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    return codePoint;
}

std::string EncodeUtf8(char32_t codePoint) {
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

// Reads the separators through a locale object of its own, so the process's global locale is untouched.
RegionalSettings SettingsFromLocale() {
    RegionalSettings settings;
    locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return settings;  // unknown locale name: the C defaults
    if (auto decimal = FirstCodePoint(nl_langinfo_l(RADIXCHAR, locale))) settings.decimalSeparator = *decimal;
    auto grouping = FirstCodePoint(nl_langinfo_l(THOUSEP, locale));
    freelocale(locale);
    if (grouping && *grouping != settings.decimalSeparator) {
        settings.groupingSeparator = *grouping;
    } else {
        settings.groupingSeparator = settings.decimalSeparator == U',' ? U'.' : U',';
    }
    return settings;
}

struct SettingsState {
    std::mutex mutex;
    std::optional<RegionalSettings> settings;
};

SettingsState& State() {
    static SettingsState state;
    return state;
}

// The separators as UTF-8 texts, taken once per conversion.
struct Separators {
    std::string decimal;
    std::string grouping;  // empty when it would clash with the decimal separator
};

Separators CurrentSeparators() {
    RegionalSettings settings = CurrentRegionalSettings();
    Separators separators{EncodeUtf8(settings.decimalSeparator), EncodeUtf8(settings.groupingSeparator)};
    if (separators.grouping == separators.decimal) separators.grouping.clear();
    return separators;
}

std::string NonFiniteText(double value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Infinity" : "Infinity";
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

[[noreturn]] void NotANumber() {
    RaiseStandard(errors::TypeMismatch);
}

// A half goes to the even neighbour, independently of the floating-point rounding mode.
double RoundHalfEven(double value) {
    double lower = std::floor(value);
    double fraction = value - lower;
    if (fraction < 0.5) return lower;
    if (fraction > 0.5) return lower + 1;
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

template <typename Int>
Int RoundToInteger(double value) {
    double rounded = RoundHalfEven(value);
    // Written so that NaN fails the range test as well.
    if (!(rounded >= std::numeric_limits<Int>::min() && rounded <= std::numeric_limits<Int>::max()))
        RaiseStandard(errors::Overflow);
    return static_cast<Int>(rounded);
}

}  // namespace

RegionalSettings CurrentRegionalSettings() {
    SettingsState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.settings) state.settings = SettingsFromLocale();
    return *state.settings;
}

void SetRegionalSettings(const RegionalSettings& settings) {
    SettingsState& state = State();
    std::lock_guard lock(state.mutex);
    state.settings = settings;
}

std::string DoubleToText(double value) {
    if (!std::isfinite(value)) return NonFiniteText(value);
    if (value == 0) return "0";  // -0.0 as well
    // to_chars with a precision follows the %.15G rules (exponent form, trimmed zeros) without a locale.
    std::array<char, 64> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 15);
    std::string decimal = CurrentSeparators().decimal;
    std::string text;
    for (const char* p = buffer.data(); p != result.ptr; ++p) {
        if (*p == '.') {
            text += decimal;
        } else if (*p == 'e') {
            text += 'E';
        } else {
            text += *p;
        }
    }
    return text;
}

std::string IntegerToText(int64_t value) {
    std::array<char, 24> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Digit grouping is accepted only where it is plausible: a first group of one to three digits that does not
// start with 0, then groups of two or three digits, the last of exactly three ("1,000", "12,34,567").
// So under a comma decimal setting "1.000" is 1000, but "0.5" and "1.25" (a period decimal misread) are
// refused with 13 instead of silently becoming 5 and 125.
double TextToDouble(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    Separators separators = CurrentSeparators();

    // The number rewritten in the C form for strtod.
    std::string plain;
    size_t pos = 0;
    auto startsWith = [&](const std::string& token) {
        return !token.empty() && text.substr(pos).substr(0, token.size()) == token;
    };
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) plain += text[pos++];

    size_t integerDigits = 0;
    size_t groupDigits = 0;  // digits since the start or the last grouping separator
    bool grouped = false;
    bool firstGroupLeadingZero = false;
    while (pos < text.size()) {
        if (IsDigit(text[pos])) {
            if (integerDigits == 0 && text[pos] == '0') firstGroupLeadingZero = true;
            plain += text[pos++];
            ++integerDigits;
            ++groupDigits;
        } else if (startsWith(separators.grouping)) {
            bool firstGroup = !grouped;
            if (groupDigits == 0 || (firstGroup && (groupDigits > 3 || firstGroupLeadingZero)) ||
                (!firstGroup && groupDigits != 2 && groupDigits != 3))
                NotANumber();
            pos += separators.grouping.size();
            if (pos >= text.size() || !IsDigit(text[pos])) NotANumber();
            grouped = true;
            groupDigits = 0;
        } else {
            break;
        }
    }
    if (grouped && groupDigits != 3) NotANumber();

    size_t fractionDigits = 0;
    if (startsWith(separators.decimal)) {
        pos += separators.decimal.size();
        plain += '.';
        while (pos < text.size() && IsDigit(text[pos])) {
            plain += text[pos++];
            ++fractionDigits;
        }
    }
    if (integerDigits + fractionDigits == 0) NotANumber();

    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        plain += 'e';
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) plain += text[pos++];
        size_t exponentDigits = 0;
        while (pos < text.size() && IsDigit(text[pos])) {
            plain += text[pos++];
            ++exponentDigits;
        }
        if (exponentDigits == 0) NotANumber();
    }
    if (pos != text.size()) NotANumber();

    // strtod_l with a C locale of our own: the global locale may have a different decimal point.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    errno = 0;
    char* end = nullptr;
    double value = strtod_l(plain.c_str(), &end, cLocale);
    if (end != plain.c_str() + plain.size()) NotANumber();
    if (std::isinf(value)) RaiseStandard(errors::Overflow);
    return value;  // an underflow reads as the nearest representable value (0 or a subnormal)
}

int16_t TextToInt16(std::string_view text) {
    return RoundToInteger<int16_t>(TextToDouble(text));
}
int32_t TextToInt32(std::string_view text) {
    return RoundToInteger<int32_t>(TextToDouble(text));
}
int16_t DoubleToInt16(double value) {
    return RoundToInteger<int16_t>(value);
}
int32_t DoubleToInt32(double value) {
    return RoundToInteger<int32_t>(value);
}

// Rounds the decimal value as written with 15 significant digits, not the binary value, so that 0.125 and
// 2.675 (stored as 2.67499999...) become "0.13" and "2.68" as a user reading the number expects.
std::string FormatFixed(double value, int decimals) {
    if (decimals < 0 || decimals > 100)
        RaiseStandard(errors::InvalidArgument, "FormatFixed needs 0 to 100 decimals, not " + IntegerToText(decimals));
    if (!std::isfinite(value)) return NonFiniteText(value);
    std::string decimal = CurrentSeparators().decimal;

    // 15 significant digits and the power of ten of the first: value = 0.d1d2...d15 * 10^point.
    std::string digits;
    int point = 0;
    if (value != 0) {
        std::array<char, 64> buffer{};
        auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                    std::chars_format::scientific, 14);
        std::string_view sci(buffer.data(), result.ptr - buffer.data());
        size_t e = sci.find('e');
        for (char c : sci.substr(0, e))
            if (IsDigit(c)) digits += c;
        int exponent = 0;
        std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
        point = exponent + 1;
    }

    // Keep point + decimals digits, rounding the rest away from zero when it starts with 5 or more.
    int keep = point + decimals;
    std::string kept;  // the kept digits, as an integer count of 10^-decimals
    if (keep >= static_cast<int>(digits.size())) {
        kept = digits + std::string(keep - digits.size(), '0');
    } else if (keep >= 0) {
        kept = digits.substr(0, keep);
        if (digits[keep] >= '5') {
            int i = keep - 1;
            for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
            if (i >= 0) {
                ++kept[i];
            } else {
                kept.insert(kept.begin(), '1');
            }
        }
    }
    // Pad so there is at least one digit before the separator.
    if (kept.size() < static_cast<size_t>(decimals) + 1) kept.insert(0, decimals + 1 - kept.size(), '0');

    bool isZero = kept.find_first_not_of('0') == std::string::npos;
    std::string text = (value < 0 && !isZero) ? "-" : "";
    text += kept.substr(0, kept.size() - decimals);
    if (decimals > 0) text += decimal + kept.substr(kept.size() - decimals);
    return text;
}

}  // namespace platform
