#pragma once
// CSV written as it is produced, cell by cell, to any stream (an AtomicFile's, a string's).
#include <ostream>
#include <string>
#include <string_view>

namespace halvorin::util {

// Text that would start a formula in a spreadsheet (=, +, -, @, a tab or a carriage return first, and not a
// number) with an apostrophe before it, so the spreadsheet shows it as text; other text as it is.
bool LooksLikeFormula(std::string_view text);
std::string SpreadsheetText(std::string_view text);

// Appends a number as CsvOutput::Number writes it: the shortest text that reads back to the same double,
// nothing for a value that is not finite.
void AppendNumber(std::string& text, double value);

class CsvOutput {
public:
    explicit CsvOutput(std::ostream& out) : out_(out) {}

    void Append(std::string_view bytes) { out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }
    void Append(char c) { out_.put(c); }
    // The shortest text that reads back to the same double (std::to_chars); nothing for a value that is not
    // finite, so the cell stays empty.
    void Number(double value);
    void Integer(long long value);
    // Text as one cell: quoted (inner quotes doubled) when it holds a comma, a quote or a line break, and
    // as SpreadsheetText.
    void Cell(std::string_view text);
    // Text as one cell, always quoted.
    void QuotedCell(std::string_view text);

private:
    std::ostream& out_;
};

}  // namespace halvorin::util
