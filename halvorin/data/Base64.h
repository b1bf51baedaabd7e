#pragma once
// Base64 decoding (RFC 4648 alphabet, '=' padding; line breaks and blanks between groups are allowed).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace halvorin::data {

// The most bytes `characters` of base64 text can hold.
constexpr size_t MaxBase64Bytes(size_t characters) {
    return characters / 4 * 3 + 3;
}

// Decodes `text` into the start of `out`, which must hold MaxBase64Bytes(text.size()), and returns the
// number of bytes written. Throws FormatError naming the first bad character's position, or a length that
// is not a whole number of groups.
size_t DecodeBase64(std::string_view text, std::span<uint8_t> out);
// The same, replacing the contents of `out`.
void DecodeBase64(std::string_view text, std::vector<uint8_t>& out);
// One character at a time, the way the fast decoder treats anything unusual; kept as its reference.
void DecodeBase64Simple(std::string_view text, std::vector<uint8_t>& out);

}  // namespace halvorin::data
