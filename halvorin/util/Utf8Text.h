#pragma once
// Text from data files as well-formed UTF-8. Files declare UTF-8 (or, for mzXML, a superset of ASCII) but
// nothing stops a writer from storing other bytes, and every later consumer (JSON, titles, the object
// model's strings) needs valid text: each ill-formed sequence becomes one U+FFFD, as Unicode recommends
// (one replacement for each maximal subpart of a sequence).
#include <cstdint>
#include <string>
#include <string_view>

namespace halvorin::util {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

void AppendValidUtf8(std::string_view text, std::string& out);
std::string ValidUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text);
// Text as a terminal may show it: well-formed UTF-8 kept, each control character (C0 and DEL as \xHH, C1 as
// \u0080 to \u009f) and each byte of an ill-formed sequence (\xHH) escaped, so that nothing read from a file or
// a file name moves the cursor, sets the window's title or clears the screen.
std::string ShownText(std::string_view text);
// ShownText for each line of a message, keeping its line breaks.
std::string ShownLines(std::string_view text);
// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void AppendCodePoint(uint32_t code, std::string& out);

}  // namespace halvorin::util
