#pragma once
// Base64 decoding (RFC 4648 alphabet, '=' padding; line breaks and blanks between groups are allowed).
#include <cstdint>
#include <string_view>
#include <vector>

namespace halvorin::data {

// Replaces the contents of `out` with the bytes of `text`. Throws FormatError naming the first bad
// character's position, or a length that is not a whole number of groups.
void DecodeBase64(std::string_view text, std::vector<uint8_t>& out);

}  // namespace halvorin::data
