// The regional settings and conversions of the platform itself: the user locale's separators, and the
// automation conversions (VarBstrFromR8, VarR8FromStr, ...) that every other program of the user applies.
// Separators set by SetRegionalSettings take the place of the locale's: the text is translated to the
// invariant form around the same conversions.
#include "platform/Regional.h"

#include <cmath>
#include <mutex>
#include <optional>

#include "platform/NumberText.h"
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
    if (!std::isfinite(value)) return numbertext::NonFinite(value);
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

}  // namespace platform
