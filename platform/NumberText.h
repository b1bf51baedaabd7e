#pragma once
// The pieces of the number texts that the backends' conversions share (Regional.h is the interface).
#include <string>

namespace platform::numbertext {

// One code point as UTF-8.
std::string Utf8(char32_t codePoint);
// "NaN", "Infinity" or "-Infinity": the text of a value that is not finite.
std::string NonFinite(double value);

}  // namespace platform::numbertext
