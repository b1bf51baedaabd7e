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
// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void AppendCodePoint(uint32_t code, std::string& out);

}  // namespace halvorin::util
