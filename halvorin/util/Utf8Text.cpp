/*
 * Checks UTF-8, repairs it, or turns it into text that can be shown on a terminal. SequenceLength
 * is the one judge of what is well formed: the callers handle bytes below 0x80 themselves, then
 * ask it for the length of a good sequence to copy or of a bad one to replace or escape. Either
 * length is at least 1, so each loop moves forward.
 */
#include "halvorin/util/Utf8Text.h"

namespace halvorin::util {
namespace {

// The length of the well-formed sequence at text[i], or 0 after setting `bad` to the length of its
// maximal ill-formed subpart (at least 1).
size_t SequenceLength(std::string_view text, size_t i, size_t& bad) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall to the last branch, as
    // do stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const bool inRange =
            i + k < text.size() && byte(k) >= (k == 1 ? low : 0x80) && byte(k) <= (k == 1 ? high : 0xBF);
        if (!inRange) {
            // The k bytes before the failing one are the bad part, and that one is read afresh: in
            // E2 82 41 the third byte fails, bad is 2, and 41 is still taken as "A".
            bad = k;
            return 0;
        }
    }
    return length;
}

void AppendEscaped(const char* prefix, unsigned value, std::string& out) {
    static constexpr char digits[] = "0123456789abcdef";
    out += prefix;
    out += digits[(value >> 4) & 15];
    out += digits[value & 15];
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0, bad = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
        } else if (const size_t length = SequenceLength(text, i, bad)) {
            i += length;
        } else {
            return false;
        }
    }
    return true;
}

std::string ShownText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t bad = 0;
        // Line feeds and tabs are escaped as well, a line feed as \x0a; ShownLines is for text
        // whose line breaks should stay.
        if (lead < 0x20 || lead == 0x7F) {
            AppendEscaped("\\x", lead, out);
            ++i;
        } else if (lead < 0x80) {
            out += text[i++];
        } else if (const size_t length = SequenceLength(text, i, bad)) {
            // U+0080 to U+009F, which some terminals take as commands
            if (lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
                AppendEscaped("\\u00", static_cast<unsigned char>(text[i + 1]), out);
            else
                out.append(text.substr(i, length));
            i += length;
        } else {
            // Each byte of the bad part is shown by itself, so E2 82 before an "A" comes out as
            // \xe2\x82A.
            for (size_t k = 0; k < bad; ++k) AppendEscaped("\\x", static_cast<unsigned char>(text[i + k]), out);
            i += bad;
        }
    }
    return out;
}

std::string ShownLines(std::string_view text) {
    std::string out;
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        // The line feeds are taken out before ShownText could escape them. A carriage return
        // before one stays in the line and shows as \x0d.
        out += ShownText(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

void AppendValidUtf8(std::string_view text, std::string& out) {
    size_t i = 0;
    while (i < text.size()) {
        size_t ascii = i;
        while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
        // A run of ASCII is copied in one append, and only the other bytes go through
        // SequenceLength.
        out.append(text.substr(i, ascii - i));
        i = ascii;
        if (i == text.size()) break;
        size_t bad = 0;
        if (size_t length = SequenceLength(text, i, bad)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // One replacement stands for the whole bad part, not for each of its bytes.
            out.append(kReplacementCharacter);
            i += bad;
        }
    }
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendValidUtf8(text, out);
    return out;
}

// Does not check `code`: surrogates and values above 0x10FFFF are for the caller to exclude. For
// example 0x20AC takes the three-byte branch, where its bits split into 2, 0x02 and 0x2C and give
// E2 82 AC.
void AppendCodePoint(uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace halvorin::util
