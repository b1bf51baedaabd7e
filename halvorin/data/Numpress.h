#pragma once
// MS-Numpress decoding: linear prediction (m/z), positive integer compression (intensities) and short
// logged float (intensities), from the published description of the three codecs.
#include <cstdint>
#include <span>
#include <vector>

namespace halvorin::data {

// Each replaces `out` with the decoded values. Throws FormatError when the bytes end inside a value, a final
// half-byte is neither the encoder's zero padding nor a value, or the header is missing or nonsensical.
void DecodeNumpressLinear(std::span<const uint8_t> bytes, std::vector<double>& out);
void DecodeNumpressPic(std::span<const uint8_t> bytes, std::vector<double>& out);
void DecodeNumpressSlof(std::span<const uint8_t> bytes, std::vector<double>& out);

}  // namespace halvorin::data
