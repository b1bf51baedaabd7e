#pragma once
// A forward scanner over the tags of XML text, for walking one spectrum element (or a whole file) without
// building a tree. It understands what the data formats use: elements, attributes in either quote,
// comments, processing instructions, CDATA and DOCTYPE (the last three are skipped). Text between tags is
// not examined unless asked for, so base64 blocks are skipped with one memchr.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvorin::data {

struct XmlTag {
    std::string_view name;        // element name, without '<' or '/'
    std::string_view attributes;  // raw text between the name and '>' (escaped values)
    size_t offset = 0;            // of '<' in the scanned text
    size_t end = 0;               // just past '>'
    bool closing = false;         // </name>
    bool selfClosing = false;     // <name .../>

    // The raw (still escaped) value of attribute `key`, or nullopt. Throws FormatError on malformed
    // attribute text.
    std::optional<std::string_view> Attribute(std::string_view key) const;
    // The value with entities replaced.
    std::optional<std::string> UnescapedAttribute(std::string_view key) const;
};

class XmlScanner {
public:
    XmlScanner(std::string_view text, size_t position) : text_(text), position_(position) {}

    // Moves to the next element tag. Returns false when no '<' remains. Throws FormatError when a tag is
    // cut off or malformed.
    bool Next(XmlTag& tag);
    // The character data from the current position up to the next '<' (after a start tag: its text).
    // Throws FormatError when the text runs to the end without a following tag.
    std::string_view Text();
    size_t Position() const { return position_; }

private:
    std::string_view text_;
    size_t position_;
};

// Parses a whole attribute or text value as a number (surrounding blanks allowed); false when it is not
// one.
bool ParseDouble(std::string_view text, double& value);
bool ParseUnsigned(std::string_view text, uint64_t& value);

// Replaces the five predefined entities and numeric character references, and returns well-formed UTF-8:
// ill-formed bytes and references to code points that are no XML character (a surrogate such as
// &#xD800;, &#0;, beyond U+10FFFF) become U+FFFD. Throws FormatError on an unknown or unterminated entity
// or a reference that is not a number.
std::string XmlUnescape(std::string_view text);

// The offset of the last start tag `<name` at or after `from` (the name followed by a blank, '>' or '/',
// so "<index" does not find "<indexOffset>"); nullopt when there is none.
std::optional<size_t> LastStartTag(std::string_view text, std::string_view name, size_t from);

}  // namespace halvorin::data
