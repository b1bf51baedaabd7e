#pragma once
// A number written into a script or onto a command line as a literal: read the same in every locale, as a
// script host reads the literals of its language, never by the user's regional settings.
#include <optional>
#include <string_view>

namespace halvorin::automation {

// The value of `text` when the whole of it is a decimal literal: an optional sign, digits with at most one
// period (a digit on at least one side of it), and an optional exponent (`e` or `E`, a sign, digits).
// Nothing when it is not one (blanks, grouping, a comma, hexadecimal, "inf" and "nan" included); a literal
// beyond the range of a double raises the platform's overflow (6), one too small for it is 0.
std::optional<double> ReadNumberLiteral(std::string_view text);

}  // namespace halvorin::automation
