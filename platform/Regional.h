#pragma once
// The user's regional number settings and the standard locale-aware conversions between text and numbers.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace platform {

struct RegionalSettings {
    char32_t decimalSeparator = U'.';
    char32_t groupingSeparator = U',';
    char32_t currencySymbol = 0;  // accepted around a number read from text; 0 for none
};

// Taken from the process locale (LC_NUMERIC, and LC_MONETARY for the currency symbol, falling back to
// LC_ALL / LANG) at first use.
PLATFORM_API RegionalSettings CurrentRegionalSettings();
// Replaces the settings for the whole process (tests, and a host that knows better than the locale).
PLATFORM_API void SetRegionalSettings(const RegionalSettings& settings);

// General format, at most 15 significant digits, the user's decimal separator, no grouping:
// 0.1 + 0.2 -> "0.3", 1e16 -> "1E+16", 1e-5 -> "1E-05", 0.5 -> "0.5" (or "0,5").
PLATFORM_API std::string DoubleToText(double value);
PLATFORM_API std::string IntegerToText(int64_t value);

// The platform's automation rules, on both builds: blanks, a sign before or after, the currency symbol,
// parentheses for a negative number, the grouping separator anywhere after the first digit ("0.5" is 5 under
// a comma decimal, as it is for every other program of the user), the decimal separator, an exponent, and
// "&H"/"&O" integers. Anything else, the empty text included, raises 13; a number beyond a double raises 6.
PLATFORM_API double TextToDouble(std::string_view text);
// Read as a number, then the nearest integer with a half going to the even neighbour ("2.5" -> 2);
// 13 when not a number, 6 when outside the type's range.
PLATFORM_API int16_t TextToInt16(std::string_view text);
PLATFORM_API int32_t TextToInt32(std::string_view text);

// Nearest integer, a half to the even neighbour; 6 outside the range. NaN is 6 as well.
PLATFORM_API int16_t DoubleToInt16(double value);
PLATFORM_API int32_t DoubleToInt32(double value);

// The number formats "0.0" and "0.00": at least one digit before the separator, exactly `decimals`
// after it, the nearest value (a half away from zero), a leading minus for any negative value (also one
// that rounds to zero), no grouping.
PLATFORM_API std::string FormatFixed(double value, int decimals);

}  // namespace platform
