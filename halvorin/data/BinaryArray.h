#pragma once
// Decoding one binary data array: base64, then zlib when asked, then MS-Numpress or plain little- or
// big-endian numbers. The number of values is known in advance and enforced.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvorin::data {

enum class NumpressCodec { None, Linear, Pic, Slof };

struct ArrayEncoding {
    int bits = 0;          // 32 or 64; 0 while unknown (an error for plain arrays)
    bool integer = false;  // signed integers instead of IEEE floats
    bool zlib = false;
    NumpressCodec numpress = NumpressCodec::None;
    bool bigEndian = false;   // mzXML's network order
    std::string unsupported;  // a compression the reader does not know, by name, when one was given
};

// Decodes `base64` into exactly `count` values, replacing `out`. Throws FormatError saying what is
// wrong: bad base64, damaged or wrongly sized zlib data, or a value count that disagrees with `count`.
void DecodeArray(std::string_view base64, const ArrayEncoding& encoding, size_t count, std::vector<double>& out);

// Decodes interleaved pairs (mzXML peaks: m/z, intensity, m/z, ...) into two arrays of `pairCount` each.
void DecodePairs(std::string_view base64, const ArrayEncoding& encoding, size_t pairCount, std::vector<double>& first,
                 std::vector<double>& second);

}  // namespace halvorin::data
