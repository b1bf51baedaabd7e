// zlib and gzip streams of any bytes. The first two bytes choose the exact output size, so the "short",
// "long" and damaged outcomes are all reached; the bounded form must respect its bound.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "halvorin/data/FormatError.h"
#include "halvorin/data/Inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace d = halvorin::data;
    if (size < 2) return 0;
    const size_t expected = static_cast<size_t>(data[0]) << 8 | data[1];
    std::span<const uint8_t> stream(data + 2, size - 2);
    std::vector<uint8_t> out(expected);
    try {
        d::InflateZlibExact(stream, out);
    } catch (const d::FormatError&) {
    }
    try {
        d::InflateZlibExactWithZlib(stream, out);
    } catch (const d::FormatError&) {
    }
    try {
        std::vector<uint8_t> bounded;
        if (d::InflateZlibBounded(stream, bounded, expected) > expected || bounded.size() > expected) __builtin_trap();
    } catch (const d::FormatError&) {
    }
    if (d::IsGzip(stream)) {
        try {
            // Within the fuzzer's memory limit, as a data file of this size would be on a small machine.
            d::InflateGzip(stream, d::GzipLimit(stream.size(), uint64_t{1} << 30));
        } catch (const d::FormatError&) {
        }
    }
    return 0;
}
