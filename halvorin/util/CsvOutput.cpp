#include "halvorin/util/CsvOutput.h"

#include <charconv>
#include <cmath>

namespace halvorin::util {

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

void CsvOutput::Cell(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        Append(text);
    else
        QuotedCell(text);
}

void CsvOutput::QuotedCell(std::string_view text) {
    out_.put('"');
    for (char c : text) {
        if (c == '"') out_.put('"');
        out_.put(c);
    }
    out_.put('"');
}

}  // namespace halvorin::util
