/*
 * Walks XML text from front to back without copying it: names, attribute text and character data
 * are views into the scanned text, which must outlive them. Next finds the next element tag, fills
 * an XmlTag and moves the position just past its '>'; Text then reads from there up to the
 * following '<'. Attributes are split out only when asked for, and entities are replaced only by
 * XmlUnescape, which UnescapedAttribute calls. LastStartTag searches backwards and needs no
 * scanner. Malformed markup throws FormatError, while the number parsers report failure by
 * returning false.
 */
#include "halvorin/data/XmlScanner.h"

#include <charconv>
#include <cstring>

#include "halvorin/data/FormatError.h"
#include "halvorin/util/Utf8Text.h"

namespace halvorin::data {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Finds `needle` at or after `from`; npos when absent.
size_t Find(std::string_view text, std::string_view needle, size_t from) {
    if (from >= text.size()) return std::string_view::npos;
#ifdef _WIN32
    // No memmem in the Windows C library.
    return text.find(needle, from);
#else
    // memmem works by lengths, so the view needs no terminating zero. The hit is turned into an
    // offset from the start of `text`, not from `from`.
    const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
#endif
}

// XML's Char production: what a character reference may name.
bool IsXmlChar(uint64_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

}  // namespace

// Walks the name and value pairs from the start on each call and returns at the first match, so
// malformed text behind the match goes unnoticed. Names are compared whole, prefix included: "id"
// does not match "xml:id".
std::optional<std::string_view> XmlTag::Attribute(std::string_view key) const {
    std::string_view a = attributes;
    size_t i = 0;
    while (i < a.size()) {
        while (i < a.size() && IsSpace(a[i])) ++i;
        if (i >= a.size() || a[i] == '/') break;
        size_t nameStart = i;
        while (i < a.size() && a[i] != '=' && !IsSpace(a[i])) ++i;
        std::string_view name = a.substr(nameStart, i - nameStart);
        while (i < a.size() && IsSpace(a[i])) ++i;
        if (i >= a.size() || a[i] != '=')
            throw FormatError("attribute '" + std::string(name) + "' of <" + std::string(this->name) + "> has no value",
                              offset);
        ++i;
        while (i < a.size() && IsSpace(a[i])) ++i;
        if (i >= a.size() || (a[i] != '"' && a[i] != '\''))
            throw FormatError(
                "attribute '" + std::string(name) + "' of <" + std::string(this->name) + "> is not quoted", offset);
        // Only the kind of quote that opened the value closes it, so the other kind may stand
        // inside.
        char quote = a[i++];
        size_t valueEnd = a.find(quote, i);
        if (valueEnd == std::string_view::npos)
            throw FormatError(
                "attribute '" + std::string(name) + "' of <" + std::string(this->name) + "> is unterminated", offset);
        if (name == key) return a.substr(i, valueEnd - i);
        i = valueEnd + 1;
    }
    return std::nullopt;
}

std::optional<std::string> XmlTag::UnescapedAttribute(std::string_view key) const {
    auto raw = Attribute(key);
    if (!raw) return std::nullopt;
    return XmlUnescape(*raw);
}

bool XmlScanner::Next(XmlTag& tag) {
    for (;;) {
        if (position_ >= text_.size()) return false;
        const void* lt = std::memchr(text_.data() + position_, '<', text_.size() - position_);
        if (!lt) {
            // Moving to the end lets later calls return false at once instead of searching the
            // same tail again.
            position_ = text_.size();
            return false;
        }
        size_t start = static_cast<size_t>(static_cast<const char*>(lt) - text_.data());
        std::string_view rest = text_.substr(start);
        // Comments and CDATA sections are tested before the general "<!" case, because they begin
        // the same way but may hold a '>' that does not end them. The search for the end starts
        // behind the opening marker, so the dashes of "<!-->" cannot close the comment they open.
        if (rest.starts_with("<!--")) {
            size_t end = Find(text_, "-->", start + 4);
            if (end == std::string_view::npos) throw FormatError("unterminated comment", start);
            position_ = end + 3;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            size_t end = Find(text_, "]]>", start + 9);
            if (end == std::string_view::npos) throw FormatError("unterminated CDATA section", start);
            position_ = end + 3;
            continue;
        }
        if (rest.starts_with("<?")) {
            size_t end = Find(text_, "?>", start + 2);
            if (end == std::string_view::npos) throw FormatError("unterminated processing instruction", start);
            position_ = end + 2;
            continue;
        }
        if (rest.starts_with("<!")) {
            size_t end = text_.find('>', start);
            if (end == std::string_view::npos) throw FormatError("unterminated declaration", start);
            position_ = end + 1;
            continue;
        }
        size_t i = start + 1;
        tag.closing = i < text_.size() && text_[i] == '/';
        if (tag.closing) ++i;
        size_t nameStart = i;
        while (i < text_.size() && !IsSpace(text_[i]) && text_[i] != '>' && text_[i] != '/') ++i;
        if (i == nameStart) throw FormatError("malformed tag", start);
        tag.name = text_.substr(nameStart, i - nameStart);
        size_t attrStart = i;
        // The tag ends at the first '>' outside quotes.
        char quote = 0;
        for (; i < text_.size(); ++i) {
            char c = text_[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            } else if (c == '<') {
                // A '<' outside quotes means this tag was never closed; going on would swallow the
                // next element into its attributes.
                throw FormatError("malformed <" + std::string(tag.name) + "> tag", start);
            }
        }
        if (i >= text_.size()) throw FormatError("<" + std::string(tag.name) + "> tag cut off", start);
        // For <a b="1"/> at offset 0, attrStart is 2 and i is 9, the '>'. The '/' at 8 makes it
        // self-closing and is left out of the attributes, which are the 6 characters from offset
        // 2; end is 10.
        tag.selfClosing = i > attrStart && text_[i - 1] == '/';
        tag.attributes = text_.substr(attrStart, i - attrStart - (tag.selfClosing ? 1 : 0));
        tag.offset = start;
        tag.end = i + 1;
        position_ = i + 1;
        return true;
    }
}

// The position stops on the '<', so the following Next reads that tag. The result still has its
// entities escaped, is empty when '<' comes at once, and also ends at a comment or CDATA section.
std::string_view XmlScanner::Text() {
    size_t start = position_;
    const void* lt = start < text_.size() ? std::memchr(text_.data() + start, '<', text_.size() - start) : nullptr;
    if (!lt) throw FormatError("text cut off", start);
    position_ = static_cast<size_t>(static_cast<const char*>(lt) - text_.data());
    return text_.substr(start, position_ - start);
}

namespace {
std::string_view Trim(std::string_view t) {
    while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
    return t;
}
}  // namespace

// from_chars takes no leading '+', so one is removed first. The whole text must be used up: "12 s"
// gives false, although `value` has already been set to 12.
bool ParseDouble(std::string_view text, double& value) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// No sign is accepted, so "-1" fails rather than wrapping to a huge number; a number beyond 64
// bits fails too.
bool ParseUnsigned(std::string_view text, uint64_t& value) {
    text = Trim(text);
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string XmlUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            util::AppendValidUtf8(text.substr(i), out);
            break;
        }
        // Cutting at '&' cannot split a multi-byte character, since an ASCII byte never occurs
        // inside a UTF-8 sequence.
        util::AppendValidUtf8(text.substr(i, amp - i), out);
        size_t semi = text.find(';', amp);
        if (semi == std::string_view::npos) throw FormatError("unterminated entity in '" + util::ValidUtf8(text) + "'");
        std::string_view entity = text.substr(amp + 1, semi - amp - 1);
        if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "amp")
            out += '&';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            std::string_view digits = entity.substr(hex ? 2 : 1);
            // Kept in 64 bits so that the range is checked before the value is narrowed to 32;
            // otherwise 0x100000041 would pass as 0x41.
            uint64_t code = 0;
            auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // from_chars consumes all the digits even when the number overflows, so an oversized
            // reference still counts as well formed. "&#x;" has no digits and "&#12z;" stops
            // early, so both throw.
            if (digits.empty() || end != digits.data() + digits.size() ||
                (fault != std::errc() && fault != std::errc::result_out_of_range))
                throw FormatError("bad character reference '&" + util::ValidUtf8(entity) + ";'");
            // A well-formed reference to what is no character (a surrogate, U+FFFE, beyond U+10FFFF) is
            // kept as a visible replacement rather than failing the whole file over a name.
            if (fault == std::errc() && IsXmlChar(code))
                util::AppendCodePoint(static_cast<uint32_t>(code), out);
            else
                out.append(util::kReplacementCharacter);
        } else {
            throw FormatError("unknown entity '&" + util::ValidUtf8(entity) + ";'");
        }
        // The search resumes behind the ';' in the input, so output is never unescaped twice:
        // "&amp;lt;" becomes "&lt;", not "<".
        i = semi + 1;
    }
    return out;
}

// In "<index><indexOffset>" a search for "index" first hits offset 7, where 'O' follows the name;
// the end then moves to 7 and the next hit, at 0, is followed by '>' and returned. A name that
// runs to the very end of the text does not count.
std::optional<size_t> LastStartTag(std::string_view text, std::string_view name, size_t from) {
    const std::string open = "<" + std::string(name);
    size_t end = text.size();
    while (end > from) {
        // Only the text from `from` on is searched: that is the point of a tail.
        size_t at = text.substr(from, end - from).rfind(open);
        if (at == std::string_view::npos) return std::nullopt;
        at += from;
        size_t after = at + open.size();
        if (after < text.size() && (IsSpace(text[after]) || text[after] == '>' || text[after] == '/')) return at;
        end = at;  // a longer name that starts the same way
    }
    return std::nullopt;
}

}  // namespace halvorin::data
