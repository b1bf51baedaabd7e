#pragma once
// Inflating zlib streams of binary arrays, and whole gzip files.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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
// Inflates a whole gzip file (all members) into memory. Throws FormatError on a damaged or truncated
// stream.
std::vector<uint8_t> InflateGzip(std::span<const uint8_t> input);

}  // namespace halvorin::data
