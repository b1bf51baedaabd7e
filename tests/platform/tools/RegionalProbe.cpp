// Prints the regional settings a fresh process takes from its locale environment:
//   "<decimal code point> <grouping code point> <currency code point> <DoubleToText(1234.5)> <global LC_NUMERIC after>"
#include <clocale>
#include <cstdio>

#include "platform/Regional.h"

int main() {
    platform::RegionalSettings settings = platform::CurrentRegionalSettings();
    std::string text = platform::DoubleToText(1234.5);
    const char* global = std::setlocale(LC_NUMERIC, nullptr);
    std::printf("%u %u %u %s %s\n", static_cast<unsigned>(settings.decimalSeparator),
                static_cast<unsigned>(settings.groupingSeparator), static_cast<unsigned>(settings.currencySymbol),
                text.c_str(), global ? global : "(null)");
    return 0;
}
