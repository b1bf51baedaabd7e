#pragma once
// Numpress variants of the generated runs. The project's writer knows plain and zlib arrays only, so the
// numpress file is the writer's uncompressed file with each spectrum array re-encoded (linear prediction
// for m/z, short logged float for intensities) and the index and checksum written anew.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace perf {

// Appends the encoded bytes of `values` to `out`, from the published description of the codecs.
// Linear: 8-byte big-endian fixed point, two 4-byte little-endian integers, then half-byte residuals of
// a linear prediction. Slof: 8-byte fixed point, then one 16-bit little-endian log(1 + x) per value.
void EncodeNumpressLinear(std::span<const double> values, std::vector<uint8_t>& out);
void EncodeNumpressSlof(std::span<const double> values, std::vector<uint8_t>& out);

// Rewrites the uncompressed indexed mzML file `plainPath` (as the project's writer writes it) into
// `outPath` with numpress spectrum arrays; chromatograms stay as they are. Throws std::runtime_error.
void TranscodeToNumpress(const std::string& plainPath, const std::string& outPath);

}  // namespace perf
