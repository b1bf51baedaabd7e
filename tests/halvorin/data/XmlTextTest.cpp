// Text as the readers hand it on: entities and character references replaced, and always well-formed
// UTF-8, whatever bytes the file held; and finding the index offset's start tag in a file's tail.
#include <gtest/gtest.h>

#include <string>

#include "halvorin/data/FormatError.h"
#include "halvorin/data/XmlScanner.h"
#include "halvorin/util/Utf8Text.h"

namespace halvorin::data {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(XmlText, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + kFffd + "b"},
        {"\xC0\xAF", kFffd + kFffd},                          // overlong '/': neither byte starts a sequence
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // an encoded surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // beyond U+10FFFF
        {"\xE2\x82"
         "x",
         kFffd + "x"},  // cut short: one replacement for both bytes
        {"end\xF0\x9F\x98", "end" + kFffd},
    };
    for (const Case& c : cases) EXPECT_EQ(util::ValidUtf8(c.bytes), c.text) << c.bytes;
}

TEST(XmlText, ReferencesToNoCharacterAreReplacedAndMalformedOnesRefused) {
    struct Case {
        std::string escaped, text;
    } cases[] = {
        {"a&lt;b&amp;c&quot;&apos;&gt;", "a<b&c\"'>"},
        {"&#65;&#x42;&#x20AC;&#x1F600;", "AB\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"&#xD800;", kFffd},
        {"&#xDFFF;x", kFffd + "x"},
        {"&#0;", kFffd},
        {"&#xFFFE;", kFffd},
        {"&#x110000;", kFffd},
        {"&#99999999999999999999999;", kFffd},
        {"id\xFF&amp;", "id" + kFffd + "&"},
    };
    for (const Case& c : cases) EXPECT_EQ(XmlUnescape(c.escaped), c.text) << c.escaped;
    for (const char* bad : {"&#x;", "&#-5;", "&#x 41;", "&#12a;", "&nbsp;", "a & b"})
        EXPECT_THROW(XmlUnescape(bad), FormatError) << bad;
}

TEST(XmlText, LastStartTagMatchesTheWholeName) {
    const std::string tail = "<index name=\"scan\"><offset id=\"1\">5</offset></index>\n<indexOffset >7</indexOffset>";
    EXPECT_EQ(LastStartTag(tail, "indexOffset", 0), tail.find("<indexOffset >"));
    EXPECT_EQ(LastStartTag(tail, "index", 0), 0u);  // not <indexOffset
    EXPECT_EQ(LastStartTag(tail, "offset", 0), tail.find("<offset"));
    EXPECT_FALSE(LastStartTag(tail, "offset", tail.find("</offset")));
    EXPECT_FALSE(LastStartTag(tail, "indexList", 0));
    EXPECT_FALSE(LastStartTag("<indexOffset", "indexOffset", 0));  // cut off after the name
}

}  // namespace
}  // namespace halvorin::data
