#pragma once
// The mzML binary array encoding: little-endian 32- or 64-bit floats, optionally zlib-compressed, then
// base64.
#include <memory>
#include <span>
#include <string>

namespace halvorin::demo {

enum class FloatWidth { Bits32, Bits64 };
enum class Compression { None, Zlib };

// Encodes arrays with one set of reusable buffers and one compressor. Not thread-safe; use one per thread.
class BinaryArrayEncoder {
public:
    // compressionLevel: 1 (fastest) to 12 (smallest), used with Compression::Zlib.
    explicit BinaryArrayEncoder(int compressionLevel = 6);
    ~BinaryArrayEncoder();
    BinaryArrayEncoder(const BinaryArrayEncoder&) = delete;
    BinaryArrayEncoder& operator=(const BinaryArrayEncoder&) = delete;

    // Appends the base64 text of `values` to `out`. 32-bit output rounds each value to the nearest float.
    void Encode(std::span<const double> values, FloatWidth width, Compression compression, std::string& out);

private:
    struct Compressor;
    std::unique_ptr<Compressor> compressor_;
    std::string bytes_;
    std::string compressed_;
};

// Appends the base64 text (with padding, no line breaks) of `size` bytes to `out`.
void AppendBase64(const void* data, size_t size, std::string& out);

}  // namespace halvorin::demo
