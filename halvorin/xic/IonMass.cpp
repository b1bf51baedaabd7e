/*
 * Turns an ion written as a formula and an adduct into its m/z, with a recursive-descent parser
 * that moves one position through the text. Ion reads the whole string and calls Formula for the
 * molecule and for each adduct term; Formula calls itself for parentheses and takes multipliers
 * from Count. A mismatch throws std::invalid_argument with the text and the one-based character
 * position, so no partial mass is returned. LooksLikeFormula tests only the first character that
 * is not a blank, so a text it accepts may still fail to parse.
 */
#include "halvorin/xic/IonMass.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

namespace halvorin::xic {

namespace {

constexpr double ElectronAmu = 0.00054857990946;

struct Element {
    std::string_view symbol;
    double monoisotopicAmu;
};

// The elements of small molecules and their usual adducts: the mass of each one's most abundant isotope.
constexpr Element Elements[] = {
    {"H", 1.00782503207}, {"B", 11.0093054},     {"C", 12.0},        {"N", 14.0030740048},  {"O", 15.99491461956},
    {"F", 18.99840322},   {"Na", 22.9897692809}, {"Mg", 23.9850417}, {"Si", 27.9769265325}, {"P", 30.97376163},
    {"S", 31.972071},     {"Cl", 34.96885268},   {"K", 38.96370668}, {"Ca", 39.96259098},   {"Fe", 55.9349375},
    {"Cu", 62.9295975},   {"Zn", 63.9291422},    {"Se", 79.9165213}, {"Br", 78.9183371},    {"I", 126.904473},
    {"Li", 7.01600455},
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The whole ion: FORMULA [nM±TERM…]z±.
    double Ion() {
        Blanks();
        const double molecule = Formula();
        Blanks();
        if (AtEnd()) Fail("give the adduct after the formula, as in " + std::string(text_) + " [M+H]+");
        Expect('[');
        Blanks();
        const int molecules = Count(1);
        Expect('M');
        double mass = molecules * molecule;
        for (Blanks(); Peek() == '+' || Peek() == '-'; Blanks()) {
            const double sign = Take() == '+' ? 1 : -1;
            Blanks();
            const int copies = Count(1);
            // The leading number multiplies the whole term, so -2H2O takes off two waters, four H
            // and two O.
            mass += sign * copies * Formula();
        }
        Expect(']');
        // The digits come before the sign: ]2+ is read, while ]+2 fails on the 2 left over.
        const int charge = Count(1);
        if (Peek() != '+' && Peek() != '-') Fail("the adduct's charge (+ or -) is missing");
        const int sign = Take() == '+' ? 1 : -1;
        Blanks();
        if (!AtEnd()) Fail("unexpected '" + std::string(text_.substr(at_)) + "'");
        // The sum is of neutral atoms, so each positive charge takes off an electron and each
        // negative one adds one. H2O [M+2H]2+ gives (18.01056 + 2.01565 - 0.00110) / 2 = 10.01256.
        return (mass - sign * charge * ElectronAmu) / charge;
    }

private:
    // Elements with counts, and groups in parentheses with a count.
    double Formula() {
        double mass = 0;
        bool any = false;
        for (;;) {
            if (Peek() == '(') {
                Take();
                const double group = Formula();
                Expect(')');
                mass += group * Count(1);
            } else if (std::isupper(static_cast<unsigned char>(Peek()))) {
                // Takes the lowercase letters that follow too, so CO is carbon and oxygen but Co
                // is one symbol, which the table lacks.
                std::string symbol(1, Take());
                while (std::islower(static_cast<unsigned char>(Peek()))) symbol += Take();
                mass += MassOf(symbol) * Count(1);
            } else {
                break;
            }
            any = true;
        }
        if (!any) Fail("a formula is expected");
        return mass;
    }
    double MassOf(const std::string& symbol) {
        for (const Element& e : Elements)
            if (e.symbol == symbol) return e.monoisotopicAmu;
        Fail("unknown element '" + symbol + "'");
    }
    int Count(int otherwise) {
        if (!std::isdigit(static_cast<unsigned char>(Peek()))) return otherwise;
        int count = 0;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            count = count * 10 + (Take() - '0');
            // Checked after each digit, so count is at most 100000 before the next multiplication
            // and int cannot overflow.
            if (count > 100000) Fail("a count is too large");
        }
        if (count == 0) Fail("a count of 0");
        return count;
    }
    void Blanks() {
        while (Peek() == ' ' || Peek() == '\t') ++at_;
    }
    void Expect(char c) {
        if (Peek() != c) Fail(std::string("'") + c + "' is expected");
        ++at_;
    }
    // The null character at the end lets the loops stop there; Take has no such check and relies
    // on a Peek before it.
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    char Take() { return text_[at_++]; }
    bool AtEnd() const { return at_ >= text_.size(); }
    [[noreturn]] void Fail(const std::string& why) const {
        throw std::invalid_argument("'" + std::string(text_) + "' at character " + std::to_string(at_ + 1) + ": " +
                                    why);
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

double IonMassOfFormula(std::string_view text) {
    return Reader(text).Ion();
}

bool LooksLikeFormula(std::string_view text) noexcept {
    const size_t first = text.find_first_not_of(" \t");
    return first != std::string_view::npos && std::isupper(static_cast<unsigned char>(text[first]));
}

}  // namespace halvorin::xic
