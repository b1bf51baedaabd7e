/*
 * Runs the text and attribute escapers on the same inputs and compares their exact output, then
 * checks the error for a character that XML 1.0 forbids.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "halvorin/util/XmlEscape.h"

namespace halvorin::util {
namespace {

TEST(XmlEscapeTest, TextAndAttributeFormsEscapeWhatTheirPlaceNeeds) {
    struct Case {
        std::string text, asText, asAttribute;
    };
    // The attribute form also writes tabs and line ends as references, because an XML parser turns
    // literal ones in an attribute value into blanks.
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;", "a&lt;b&gt;&amp;&quot;c&quot;"},
        {"it's", "it's", "it&apos;s"},
        {"tab\tline\nreturn\r", "tab\tline\nreturn\r", "tab&#9;line&#10;return&#13;"},
        {"\xCE\xBC"
         "g",
         "\xCE\xBC"
         "g",
         "\xCE\xBC"
         "g"},  // UTF-8 passes as it is
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XmlEscaped(c.text), c.asText) << c.text;
        EXPECT_EQ(XmlAttributeEscaped(c.text), c.asAttribute) << c.text;
    }
}

TEST(XmlEscapeTest, AnAttributeRefusesAControlCharacterXmlCannotCarryNamingIt) {
    try {
        // The length 5 counts the four letters and the control byte.
        XmlAttributeEscaped(std::string("bell\x07", 5));
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "text \"bell\x07\" holds the control character U+0007, which XML 1.0 cannot carry");
    }
}

}  // namespace
}  // namespace halvorin::util
