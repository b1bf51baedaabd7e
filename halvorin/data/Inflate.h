#pragma once
// Inflating zlib streams of binary arrays, and whole gzip files.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "halvorin/data/MemoryLimit.h"

namespace halvorin::data {

// Inflates a zlib stream into exactly out.size() bytes. A stream that ends early, or holds more than
// fits, is a FormatError of its own kind ("short" / "long"), as is a damaged stream. Uses libdeflate with
// one decompressor per thread.
void InflateZlibExact(std::span<const uint8_t> input, std::span<uint8_t> out);
// The same through zlib, kept for comparing the two libraries.
void InflateZlibExactWithZlib(std::span<const uint8_t> input, std::span<uint8_t> out);
// Inflates a zlib stream whose size is only bounded by `maxSize`; returns the size written to `out`.
size_t InflateZlibBounded(std::span<const uint8_t> input, std::vector<uint8_t>& out, size_t maxSize);

// True when the bytes start with the gzip magic number.
bool IsGzip(std::span<const uint8_t> bytes);

// The most a gzip file may inflate to: a multiple of its compressed size far beyond what data files
// reach (they compress 1 to 10 times), at most half of the machine's memory, and at most the user's cap
// (HALVORIN_MEMORY_LIMIT). `reason` names the bound that applies, for the error.
struct InflatedSizeLimit {
    size_t bytes = 0;
    std::string reason;
};
inline constexpr size_t kMaxGzipRatio = 256;
InflatedSizeLimit GzipLimit(size_t compressedSize, uint64_t machineMemory,
                            std::optional<uint64_t> userCap = UserMemoryLimitBytes());

// The size the gzip trailer states is believed only up to this multiple of the compressed size: a
// truncated file ends in arbitrary bytes, and a bomb states its size; past it the size is counted first.
inline constexpr size_t kTrustedGzipRatio = 16;

// How much of the start of an inflated file InflateGzip shows `checkStart` before inflating the rest.
inline constexpr size_t kGzipStartBytes = 64 << 10;

// Inflates a whole gzip file (all members) into memory, refusing more than `limit`. `checkStart`, when
// given, sees the first kGzipStartBytes (or all, if fewer) as soon as they are inflated and throws to
// refuse a file that is not what it should be before the rest costs time and memory. Throws FormatError
// on a damaged or truncated stream or one over the limit.
std::vector<uint8_t> InflateGzip(std::span<const uint8_t> input, const InflatedSizeLimit& limit,
                                 const std::function<void(std::span<const uint8_t>)>& checkStart = {});

}  // namespace halvorin::data
