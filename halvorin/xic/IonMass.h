#pragma once
// The m/z of an ion given as a formula with an adduct, as a user types it for an XIC: "C8H10N4O2 [M+H]+",
// "C6H12O6 [M+Na]+", "C9H8O4 [M-H]-", "C2H6O [2M+H]+", "C10H16N5O13P3 [M-2H]2-". Monoisotopic masses of the
// most abundant isotopes; an electron's mass is taken away per positive charge and added per negative one.
#include <string>
#include <string_view>

namespace halvorin::xic {

// Throws std::invalid_argument saying what in the text is wrong (an unknown element, an adduct without
// brackets or charge).
double IonMassOfFormula(std::string_view text);

// True when the text reads as a formula with an adduct rather than a number (it holds a '[').
bool LooksLikeFormula(std::string_view text) noexcept;

}  // namespace halvorin::xic
