// Ions typed as formulas with adducts, against the m/z that reference tables list for them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "halvorin/xic/IonMass.h"

namespace halvorin::xic {
namespace {

TEST(IonMass, FormulasWithAdductsGiveTheListedMz) {
    // Published monoisotopic m/z of these ions (compound databases, 4 decimals).
    const struct {
        const char* ion;
        double mz;
    } cases[] = {
        {"C8H10N4O2 [M+H]+", 195.0877},     // caffeine
        {"C6H12O6 [M+Na]+", 203.0526},      // glucose
        {"C9H8O4 [M-H]-", 179.0350},        // acetylsalicylic acid
        {"C2H6O [2M+H]+", 93.0910},         // ethanol dimer
        {"C8H10N4O2 [M+2H]2+", 98.0475},    // caffeine, doubly protonated
        {"C6H12O6 [M+NH4]+", 198.0972},     // glucose, ammonium adduct
        {"C6H12O6 [M+H-H2O]+", 163.0601},   // glucose, water lost
        {"C3H7NO2S [ M + H ]+", 122.0270},  // cysteine, blanks inside the brackets
        {"Ca(OH)2 [M+H]+", 74.9753},        // a group in parentheses (Ca(OH)2: 73.9680)
    };
    for (const auto& c : cases) EXPECT_NEAR(IonMassOfFormula(c.ion), c.mz, 6e-5) << c.ion;
}

TEST(IonMass, WhatIsNotAnIonSaysWhereAndWhy) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"C8H10N4O2", "'C8H10N4O2' at character 10: give the adduct after the formula, as in C8H10N4O2 [M+H]+"},
        {"C8Xq2 [M+H]+", "'C8Xq2 [M+H]+' at character 5: unknown element 'Xq'"},
        {"C8H10N4O2 [M+H]", "'C8H10N4O2 [M+H]' at character 16: the adduct's charge (+ or -) is missing"},
        {"C8H10N4O2 M+H+", "'C8H10N4O2 M+H+' at character 11: '[' is expected"},
        {"C0 [M+H]+", "'C0 [M+H]+' at character 3: a count of 0"},
    };
    for (const auto& c : cases) {
        try {
            IonMassOfFormula(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_TRUE(LooksLikeFormula(" C8H10N4O2 [M+H]+"));
    EXPECT_FALSE(LooksLikeFormula("195.0877"));
}

}  // namespace
}  // namespace halvorin::xic
