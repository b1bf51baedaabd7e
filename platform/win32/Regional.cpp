// The regional settings and conversions of the platform itself: the user locale's separators, and the
// automation conversions (VarBstrFromR8, VarR8FromStr, ...) that every other program of the user applies.
// Separators set by SetRegionalSettings take the place of the locale's: the text is translated to the
// invariant form around the same conversions.
#include "platform/Regional.h"

#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>

#include "platform/ScriptError.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32.h"

namespace platform {

namespace {

struct SettingsState {
    std::mutex mutex;
    std::optional<RegionalSettings> overridden;
};

SettingsState& State() {
    static SettingsState state;
    return state;
}

std::optional<RegionalSettings> Overridden() {
    SettingsState& state = State();
    std::lock_guard lock(state.mutex);
    return state.overridden;
}

char32_t LocaleCharacter(LCTYPE item, char32_t fallback) {
    wchar_t buffer[8]{};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, item, buffer, 8) <= 1) return fallback;
    return static_cast<char32_t>(buffer[0]);
}

std::wstring Character(char32_t c) {
    return std::wstring(1, static_cast<wchar_t>(c));
}

std::string NonFiniteText(double value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Infinity" : "Infinity";
}

// Maps an automation conversion failure onto the runtime's numbers.
void Check(HRESULT hr) {
    if (SUCCEEDED(hr)) return;
    if (hr == DISP_E_OVERFLOW) RaiseStandard(errors::Overflow);
    if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
    RaiseStandard(errors::TypeMismatch);
}

// The text and locale to parse with: the user's text as it is, or translated from the set separators.
struct ParseInput {
    std::wstring text;
    LCID locale = LOCALE_USER_DEFAULT;
};

ParseInput ForParsing(std::string_view text) {
    ParseInput input{win32::Widen(text), LOCALE_USER_DEFAULT};
    if (auto settings = Overridden()) {
        input.locale = LOCALE_INVARIANT;
        // Characters that mean something else under the set separators must not be read as the invariant
        // ones: '.' under a comma decimal setting becomes a grouping mark only if it is the set one.
        // The invariant locale's currency symbol is the generic sign, U+00A4.
        for (wchar_t& c : input.text) {
            if (c == static_cast<wchar_t>(settings->decimalSeparator))
                c = L'.';
            else if (c == static_cast<wchar_t>(settings->groupingSeparator))
                c = L',';
            else if (settings->currencySymbol != 0 && c == static_cast<wchar_t>(settings->currencySymbol))
                c = L'\u00A4';
            else if (c == L'.' || c == L',' || c == L'\u00A4')
                c = L'?';
        }
    }
    return input;
}

}  // namespace

RegionalSettings CurrentRegionalSettings() {
    if (auto settings = Overridden()) return *settings;
    RegionalSettings settings;
    settings.decimalSeparator = LocaleCharacter(LOCALE_SDECIMAL, U'.');
    settings.groupingSeparator = LocaleCharacter(LOCALE_STHOUSAND, U',');
    if (settings.groupingSeparator == settings.decimalSeparator)
        settings.groupingSeparator = settings.decimalSeparator == U',' ? U'.' : U',';
    // A symbol of one character, as the Linux build takes it.
    wchar_t currency[8]{};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SCURRENCY, currency, 8) == 2)
        settings.currencySymbol = static_cast<char32_t>(currency[0]);
    return settings;
}

void SetRegionalSettings(const RegionalSettings& settings) {
    SettingsState& state = State();
    std::lock_guard lock(state.mutex);
    state.overridden = settings;
}

std::string DoubleToText(double value) {
    if (!std::isfinite(value)) return NonFiniteText(value);
    if (value == 0) return "0";  // -0.0 as well
    auto settings = Overridden();
    win32::Bstr text;
    Check(VarBstrFromR8(value, settings ? LOCALE_INVARIANT : LOCALE_USER_DEFAULT, 0, text.Out()));
    std::string out = win32::NarrowBstr(text.Get());
    if (settings) {
        std::string decimal = win32::Narrow(Character(settings->decimalSeparator));
        if (size_t dot = out.find('.'); dot != std::string::npos) out.replace(dot, 1, decimal);
    }
    return out;
}

std::string IntegerToText(int64_t value) {
    std::array<char, 24> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

double TextToDouble(std::string_view text) {
    ParseInput input = ForParsing(text);
    double value = 0;
    Check(VarR8FromStr(input.text.data(), input.locale, 0, &value));
    return value;
}

int16_t TextToInt16(std::string_view text) {
    ParseInput input = ForParsing(text);
    SHORT value = 0;
    Check(VarI2FromStr(input.text.data(), input.locale, 0, &value));
    return value;
}

int32_t TextToInt32(std::string_view text) {
    ParseInput input = ForParsing(text);
    LONG value = 0;
    Check(VarI4FromStr(input.text.data(), input.locale, 0, &value));
    return static_cast<int32_t>(value);
}

int16_t DoubleToInt16(double value) {
    if (std::isnan(value)) RaiseStandard(errors::Overflow);
    SHORT out = 0;
    Check(VarI2FromR8(value, &out));
    return out;
}

int32_t DoubleToInt32(double value) {
    if (std::isnan(value)) RaiseStandard(errors::Overflow);
    LONG out = 0;
    Check(VarI4FromR8(value, &out));
    return static_cast<int32_t>(out);
}

// Rounds the decimal value as written with 15 significant digits, not the binary value, so that 2.675
// (stored as 2.67499999...) becomes "2.68" as a user reading the number expects.
std::string FormatFixed(double value, int decimals) {
    if (decimals < 0 || decimals > 100)
        RaiseStandard(errors::InvalidArgument, "FormatFixed needs 0 to 100 decimals, not " + IntegerToText(decimals));
    if (!std::isfinite(value)) return NonFiniteText(value);
    std::string decimal = win32::Narrow(Character(CurrentRegionalSettings().decimalSeparator));

    std::string digits;  // value = 0.d1d2...d15 * 10^point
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

    int keep = point + decimals;
    std::string kept;
    if (keep >= static_cast<int>(digits.size())) {
        kept = digits + std::string(static_cast<size_t>(keep) - digits.size(), '0');
    } else if (keep >= 0) {
        kept = digits.substr(0, static_cast<size_t>(keep));
        if (digits[static_cast<size_t>(keep)] >= '5') {
            int i = keep - 1;
            for (; i >= 0 && kept[static_cast<size_t>(i)] == '9'; --i) kept[static_cast<size_t>(i)] = '0';
            if (i >= 0)
                ++kept[static_cast<size_t>(i)];
            else
                kept.insert(kept.begin(), '1');
        }
    }
    if (kept.size() < static_cast<size_t>(decimals) + 1)
        kept.insert(0, static_cast<size_t>(decimals) + 1 - kept.size(), '0');

    bool isZero = kept.find_first_not_of('0') == std::string::npos;
    std::string text = (value < 0 && !isZero) ? "-" : "";
    text += kept.substr(0, kept.size() - static_cast<size_t>(decimals));
    if (decimals > 0) text += decimal + kept.substr(kept.size() - static_cast<size_t>(decimals));
    return text;
}

}  // namespace platform
