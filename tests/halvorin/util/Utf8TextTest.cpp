// Text for a terminal: nothing read from a file or a file name may drive it, and what is shown stays UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "halvorin/util/Utf8Text.h"

namespace halvorin::util {
namespace {

TEST(Utf8Text, TextShownOnATerminalHasItsControlsAndIllFormedBytesEscaped) {
    struct Case {
        std::string bytes, shown;
    } cases[] = {
        {"run 1", "run 1"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},  // sets the window's title
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},        // clears the screen
        {"over\rwrite", "over\\x0dwrite"},
        {"tab\tnew\nline", "tab\\x09new\\x0aline"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"csi\xC2\x9B"
         "2J",
         "csi\\u009b2J"},  // U+009B, a terminal's one-character escape
        {"\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"bad\xFF.mzML", "bad\\xff.mzML"},
        {"cut\xE2\x82", "cut\\xe2\\x82"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownText(c.bytes), c.shown) << c.bytes;
        EXPECT_TRUE(IsValidUtf8(ShownText(c.bytes))) << c.bytes;
    }
    EXPECT_FALSE(IsValidUtf8("bad\xFF"));
    EXPECT_TRUE(IsValidUtf8("\xC3\xA9"));
}

}  // namespace
}  // namespace halvorin::util
