/*
 * Replaces XML's special characters in one pass over the bytes. Both public functions run the same
 * loop and differ only in its strict flag: a<'b becomes a&lt;'b from the plain form and
 * a&lt;&apos;b from the attribute form. Only the attribute form can refuse text, by throwing.
 */
#include "halvorin/util/XmlEscape.h"

#include <cstdio>
#include <stdexcept>

namespace halvorin::util {

namespace {

std::string Escaped(std::string_view text, bool strict) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '"': out += "&quot;"; continue;
            default: break;
        }
        if (!strict) {
            out += c;
            continue;
        }
        switch (c) {
            case '\'': out += "&apos;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                // Without the cast, bytes of multi-byte UTF-8 characters would be negative where
                // char is signed and be taken for control characters. Byte 0x07 is reported as
                // U+0007.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
                    throw std::invalid_argument(std::string("text \"") + std::string(text.substr(0, 40)) +
                                                "\" holds the control character " + code +
                                                ", which XML 1.0 cannot carry");
                }
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string XmlEscaped(std::string_view text) {
    return Escaped(text, false);
}

std::string XmlAttributeEscaped(std::string_view text) {
    return Escaped(text, true);
}

}  // namespace halvorin::util
