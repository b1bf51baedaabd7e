// The regional settings of the process locale, and the platform's automation rules for text to number written
// out, so that a text means the same number here as on Windows.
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
#include <type_traits>

#include "platform/NumberText.h"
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

// Reads the separators through a locale object of its own, so the process's global locale is untouched.
RegionalSettings SettingsFromLocale() {
    RegionalSettings settings;
    locale_t locale = newlocale(LC_NUMERIC_MASK | LC_MONETARY_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return settings;  // unknown locale name: the C defaults
    if (auto decimal = FirstCodePoint(nl_langinfo_l(RADIXCHAR, locale))) settings.decimalSeparator = *decimal;
    auto grouping = FirstCodePoint(nl_langinfo_l(THOUSEP, locale));
    // CRNCYSTR is the symbol after a character telling where it stands; only a one-character symbol is taken,
    // as the platform's conversions take it.
    if (const char* currency = nl_langinfo_l(CRNCYSTR, locale); currency && *currency != '\0') {
        if (auto symbol = FirstCodePoint(currency + 1); symbol && numbertext::Utf8(*symbol) == currency + 1)
            settings.currencySymbol = *symbol;
    }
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
    std::string currency;  // empty when there is none
};

Separators CurrentSeparators() {
    RegionalSettings settings = CurrentRegionalSettings();
    Separators separators{
        numbertext::Utf8(settings.decimalSeparator), numbertext::Utf8(settings.groupingSeparator), {}};
    if (separators.grouping == separators.decimal) separators.grouping.clear();
    if (settings.currencySymbol != 0) separators.currency = numbertext::Utf8(settings.currencySymbol);
    if (separators.currency == separators.decimal || separators.currency == separators.grouping)
        separators.currency.clear();
    return separators;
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
    if (!std::isfinite(value)) return numbertext::NonFinite(value);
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

namespace {

// The number a text holds, read by the rules of the platform's own automation conversions, so that a stored
// or typed text means the same number to this build as to the Windows one:
// - blanks around it; before it a sign, the currency symbol and "(" in any order, each at most once, with
//   blanks between; after it a sign and the currency symbol not used before, and the ")" of a "(" (which makes
//   the number negative as "-" does);
// - digits in which the grouping separator may stand anywhere after the first digit, without checking group
//   sizes (so under a comma decimal "0.5" is 5, and "1.000" is 1000); one decimal separator; an exponent of
//   "e" or "E", an optional sign and at least one digit;
// - or "&H" / "&O" and hexadecimal or octal digits: an integer, read as the two's complement of the target
//   type when it has the top bit of 16 or 32 bits set; the sign of such a number is ignored.
struct NumberText {
    bool negative = false;
    std::optional<uint64_t> radixValue;  // &H / &O
    std::string plain;                   // otherwise the number in the C form strtod reads
};

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

NumberText ReadNumberText(std::string_view text) {
    Separators separators = CurrentSeparators();
    NumberText number;
    size_t pos = 0;
    auto at = [&](const std::string& token) { return !token.empty() && text.substr(pos, token.size()) == token; };
    bool plus = false, minus = false, currency = false, opened = false, closed = false;
    // The symbols before the number (with "(") or after it (with the ")" of a "("), each at most once.
    auto symbols = [&](bool after) {
        for (;;) {
            const char c = pos < text.size() ? text[pos] : '\0';
            bool* seen = nullptr;
            if (c == '+') {
                seen = &plus;
            } else if (c == '-') {
                seen = &minus;
            } else if (!after && c == '(') {
                seen = &opened;
            } else if (after && opened && c == ')') {
                seen = &closed;
            }
            if (IsBlank(c)) {
                ++pos;
            } else if (seen && !*seen) {
                *seen = true;
                ++pos;
            } else if (!currency && at(separators.currency)) {
                currency = true;
                pos += separators.currency.size();
            } else {
                return;
            }
        }
    };
    symbols(false);

    if (pos + 1 < text.size() && text[pos] == '&' &&
        (text[pos + 1] == 'H' || text[pos + 1] == 'h' || text[pos + 1] == 'O' || text[pos + 1] == 'o')) {
        const bool hex = text[pos + 1] == 'H' || text[pos + 1] == 'h';
        const unsigned shift = hex ? 4 : 3;
        pos += 2;
        uint64_t value = 0;
        size_t digits = 0;
        bool tooLarge = false;
        for (; pos < text.size() && (hex ? IsHexDigit(text[pos]) : text[pos] >= '0' && text[pos] <= '7');
             ++pos, ++digits) {
            char c = text[pos];
            uint64_t digit = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
            if (value >> (64 - shift) != 0) tooLarge = true;
            value = (value << shift) | digit;
        }
        if (digits == 0) NotANumber();
        number.radixValue = tooLarge ? UINT64_MAX : value;
    } else {
        size_t digits = 0;
        bool decimal = false;
        for (; pos < text.size();) {
            if (IsDigit(text[pos])) {
                number.plain += text[pos++];
                ++digits;
            } else if (digits > 0 && at(separators.grouping)) {
                pos += separators.grouping.size();
            } else if (!decimal && at(separators.decimal)) {
                decimal = true;
                number.plain += '.';
                pos += separators.decimal.size();
            } else {
                break;
            }
        }
        if (digits == 0) NotANumber();
        if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
            number.plain += 'e';
            ++pos;
            if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) number.plain += text[pos++];
            size_t exponentDigits = 0;
            for (; pos < text.size() && IsDigit(text[pos]); ++exponentDigits) number.plain += text[pos++];
            if (exponentDigits == 0) NotANumber();
        }
    }

    symbols(true);
    if (pos != text.size() || opened != closed) NotANumber();
    number.negative = minus || opened;
    return number;
}

// A &H / &O integer as a value of `Int`: up to the type's unsigned range, the top half wraps to the negative.
template <typename Int>
Int RadixToInteger(uint64_t value) {
    using Unsigned = std::make_unsigned_t<Int>;
    if (value > std::numeric_limits<Unsigned>::max()) RaiseStandard(errors::Overflow);
    return static_cast<Int>(static_cast<Unsigned>(value));
}

double DecimalValue(const NumberText& number) {
    // strtod_l with a C locale of our own: the global locale may have a different decimal point.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    double value = strtod_l(number.plain.c_str(), &end, cLocale);
    if (end != number.plain.c_str() + number.plain.size()) NotANumber();
    if (std::isinf(value)) RaiseStandard(errors::Overflow);
    // An underflow reads as the nearest representable value (0 or a subnormal).
    return number.negative ? -value : value;
}

template <typename Int>
Int TextToInteger(std::string_view text) {
    NumberText number = ReadNumberText(text);
    if (number.radixValue) return RadixToInteger<Int>(*number.radixValue);
    return RoundToInteger<Int>(DecimalValue(number));
}

}  // namespace

double TextToDouble(std::string_view text) {
    NumberText number = ReadNumberText(text);
    if (number.radixValue) return RadixToInteger<int32_t>(*number.radixValue);
    return DecimalValue(number);
}

int16_t TextToInt16(std::string_view text) {
    return TextToInteger<int16_t>(text);
}
int32_t TextToInt32(std::string_view text) {
    return TextToInteger<int32_t>(text);
}
int16_t DoubleToInt16(double value) {
    return RoundToInteger<int16_t>(value);
}
int32_t DoubleToInt32(double value) {
    return RoundToInteger<int32_t>(value);
}

}  // namespace platform
