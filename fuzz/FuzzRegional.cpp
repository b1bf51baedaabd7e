// Text to number under two regional settings: a number or a ScriptError of 13 (not a number) or 6
// (out of range), and a number read back from its own text stays within 15 significant digits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Regional.h"
#include "platform/ScriptError.h"

namespace {

void Expect(bool condition) {
    if (!condition) __builtin_trap();
}

void Convert(std::string_view text) {
    try {
        double value = platform::TextToDouble(text);
        if (std::isfinite(value)) {
            double again = platform::TextToDouble(platform::DoubleToText(value));
            Expect(again == value || std::fabs(again - value) <= std::fabs(value) * 1e-14);
            platform::FormatFixed(value, 1);
            platform::FormatFixed(value, 2);
        }
    } catch (const platform::ScriptError& e) {
        Expect(e.Number() == platform::errors::TypeMismatch || e.Number() == platform::errors::Overflow);
    }
    for (auto convert : {+[](std::string_view t) { return static_cast<int64_t>(platform::TextToInt16(t)); },
                         +[](std::string_view t) { return static_cast<int64_t>(platform::TextToInt32(t)); }}) {
        try {
            convert(text);
        } catch (const platform::ScriptError& e) {
            Expect(e.Number() == platform::errors::TypeMismatch || e.Number() == platform::errors::Overflow);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    platform::SetRegionalSettings({U'.', U','});
    Convert(text);
    platform::SetRegionalSettings({U',', U'\u00a0'});
    Convert(text);
    return 0;
}
