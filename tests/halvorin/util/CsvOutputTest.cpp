#include <gtest/gtest.h>

#include <sstream>

#include "halvorin/util/CsvOutput.h"

namespace halvorin::util {
namespace {

// A text cell that a spreadsheet would evaluate gets an apostrophe before it; numbers and other text stay as
// they are, and quoting still applies.
TEST(CsvOutput, TextCellsNeverStartAFormula) {
    const struct {
        const char* text;
        const char* cell;
    } cases[] = {
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@A1", "'@A1"},
        {"\tx", "'\tx"},
        {"=a,b", "\"'=a,b\""},
        {"-2.5", "-2.5"},
        {"-1e-3", "-1e-3"},
        {"a=b", "a=b"},
        {"", ""},
        {"'=x", "'=x"},
    };
    for (const auto& c : cases) {
        std::ostringstream text;
        CsvOutput csv(text);
        csv.Cell(c.text);
        EXPECT_EQ(text.str(), c.cell) << c.text;
    }
    std::ostringstream quoted;
    CsvOutput(quoted).QuotedCell("@SUM(A1)");
    EXPECT_EQ(quoted.str(), "\"'@SUM(A1)\"");
}

}  // namespace
}  // namespace halvorin::util
