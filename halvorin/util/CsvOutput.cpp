/*
 * Formats numbers and text as CSV cells straight into the stream; separators and line ends are
 * left to the caller, through Append. Text passes the formula test before it is quoted, so the
 * apostrophe lands inside the quotes.
 */
#include "halvorin/util/CsvOutput.h"

#include <charconv>
#include <cmath>

namespace halvorin::util {

void AppendNumber(std::string& text, double value) {
    if (!std::isfinite(value)) return;
    char digits[32];
    // 32 characters hold any finite double in its shortest form (at most 24), so the conversion's
    // error is not checked.
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void CsvOutput::Number(double value) {
    if (!std::isfinite(value)) return;
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out_.write(text, result.ptr - text);
}

void CsvOutput::Integer(long long value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out_.write(text, result.ptr - text);
}

bool LooksLikeFormula(std::string_view text) {
    if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos) return false;
    double value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no leading '+', which a spreadsheet reads as a formula's start anyway.
    const auto [stop, fault] = std::from_chars(text.data(), end, value);
    // Only text that is a finite number to its last character is spared: "-5" stays as it is,
    // while "-5+A1", "+5" and "-inf" count as formulas.
    return fault != std::errc() || stop != end || !std::isfinite(value);
}

std::string SpreadsheetText(std::string_view text) {
    return LooksLikeFormula(text) ? "'" + std::string(text) : std::string(text);
}

void CsvOutput::Cell(std::string_view text) {
    const std::string safe = LooksLikeFormula(text) ? SpreadsheetText(text) : std::string();
    // The view now points into `safe`, which therefore has to live until the cell is written. Its
    // leading apostrophe keeps QuotedCell from adding a second one.
    if (!safe.empty()) text = safe;
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        Append(text);
    else
        QuotedCell(text);
}

void CsvOutput::QuotedCell(std::string_view text) {
    out_.put('"');
    if (LooksLikeFormula(text)) out_.put('\'');
    for (char c : text) {
        if (c == '"') out_.put('"');
        out_.put(c);
    }
    out_.put('"');
}

}  // namespace halvorin::util
