#pragma once
// Text made safe to write inside XML (and HTML): the host's writers of mzML, SVG and the batch report.
#include <string>
#include <string_view>

namespace halvorin::util {

// &, <, > and " as references, for character data and double-quoted attribute values; other bytes pass as
// they are.
std::string XmlEscaped(std::string_view text);

// As XmlEscaped, and ' too, and tab, line feed and carriage return as character references, which an
// attribute value then keeps through a parser's normalisation. Throws std::invalid_argument naming any other
// control character, which XML 1.0 cannot carry.
std::string XmlAttributeEscaped(std::string_view text);

}  // namespace halvorin::util
