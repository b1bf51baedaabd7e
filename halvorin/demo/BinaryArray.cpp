/*
 * Turns arrays of doubles into the base64 text of mzML binary arrays. Values pass through two
 * member buffers, first as little-endian bytes, then, if asked for, as a zlib stream, before the
 * text is appended to the caller's string. The buffers and the compressor are reused between
 * calls, so one encoder must not run two calls at once. The library behind the compressor is
 * chosen at build time.
 */
#include "halvorin/demo/BinaryArray.h"

#ifdef HALVORIN_ZLIB_ONLY
#include <zlib.h>
#else
#include <libdeflate.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace halvorin::demo {

// Builds without libdeflate (there is none for mingw-w64) compress with zlib at the same level: other bytes,
// the same arrays.
#ifdef HALVORIN_ZLIB_ONLY
struct BinaryArrayEncoder::Compressor {
    // libdeflate's levels above 9 compress harder still; zlib's 9 is the nearest.
    explicit Compressor(int level) : level(std::min(level, 9)) {
        if (level < 0 || level > 12)
            throw std::runtime_error("cannot create a zlib compressor of level " + std::to_string(level));
    }
    int level;
};
#else
struct BinaryArrayEncoder::Compressor {
    // If the allocation fails the constructor throws, so the destructor does not run and a null
    // handle is never freed.
    explicit Compressor(int level) : handle(libdeflate_alloc_compressor(level)) {
        if (!handle) throw std::runtime_error("cannot create a zlib compressor of level " + std::to_string(level));
    }
    ~Compressor() { libdeflate_free_compressor(handle); }
    // The struct owns the raw handle; a copy would free it twice.
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    libdeflate_compressor* handle;
};
#endif

BinaryArrayEncoder::BinaryArrayEncoder(int compressionLevel)
    : compressor_(std::make_unique<Compressor>(compressionLevel)) {}

// Defined here because unique_ptr can delete a Compressor only where that type is complete.
BinaryArrayEncoder::~BinaryArrayEncoder() = default;

namespace {

template <typename Float, typename Bits>
void PutLittleEndian(std::span<const double> values, char* out) {
    for (double value : values) {
        // The cast to Float comes before the bits are taken, so 32-bit output is rounded, not cut.
        // Shifting makes the byte order independent of the host: 1.0f is 0x3F800000 and goes out
        // as 00 00 80 3F.
        Bits bits = std::bit_cast<Bits>(static_cast<Float>(value));
        for (size_t i = 0; i < sizeof bits; ++i) *out++ = static_cast<char>(bits >> (8 * i));
    }
}

}  // namespace

void BinaryArrayEncoder::Encode(std::span<const double> values, FloatWidth width, Compression compression,
                                std::string& out) {
    size_t elementSize = width == FloatWidth::Bits64 ? 8 : 4;
    bytes_.resize(values.size() * elementSize);
    if (width == FloatWidth::Bits64)
        PutLittleEndian<double, uint64_t>(values, bytes_.data());
    else
        PutLittleEndian<float, uint32_t>(values, bytes_.data());
    if (compression == Compression::None) {
        AppendBase64(bytes_.data(), bytes_.size(), out);
        return;
    }
#ifdef HALVORIN_ZLIB_ONLY
    // In and out: compress2 reads the room available from it and leaves the true length there.
    uLongf compressedSize = compressBound(static_cast<uLong>(bytes_.size()));
    compressed_.resize(compressedSize);
    if (compress2(reinterpret_cast<Bytef*>(compressed_.data()), &compressedSize,
                  reinterpret_cast<const Bytef*>(bytes_.data()), static_cast<uLong>(bytes_.size()),
                  compressor_->level) != Z_OK)
        throw std::runtime_error("zlib compression of a binary array failed");
    size_t size = compressedSize;
#else
    compressed_.resize(libdeflate_zlib_compress_bound(compressor_->handle, bytes_.size()));
    size_t size = libdeflate_zlib_compress(compressor_->handle, bytes_.data(), bytes_.size(), compressed_.data(),
                                           compressed_.size());
    // The bound guarantees room, so a zero size can only mean a broken library.
    if (size == 0) throw std::runtime_error("zlib compression of a binary array failed");
#endif
    // Only the first `size` bytes are the stream; the buffer itself stays as long as the bound.
    AppendBase64(compressed_.data(), size, out);
}

void AppendBase64(const void* data, size_t size, std::string& out) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto* in = static_cast<const uint8_t*>(data);
    size_t start = out.size();
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.resize(start + (size + 2) / 3 * 4);
    char* dst = out.data() + start;
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        uint32_t triple = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *dst++ = kAlphabet[triple >> 18];
        *dst++ = kAlphabet[(triple >> 12) & 63];
        *dst++ = kAlphabet[(triple >> 6) & 63];
        *dst++ = kAlphabet[triple & 63];
    }
    if (size - i == 1) {
        // One byte left fills two characters: 0x4D splits into 19 and 16, giving "TQ==".
        uint32_t triple = uint32_t(in[i]) << 16;
        *dst++ = kAlphabet[triple >> 18];
        *dst++ = kAlphabet[(triple >> 12) & 63];
        *dst++ = '=';
        *dst++ = '=';
    } else if (size - i == 2) {
        uint32_t triple = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
        *dst++ = kAlphabet[triple >> 18];
        *dst++ = kAlphabet[(triple >> 12) & 63];
        *dst++ = kAlphabet[(triple >> 6) & 63];
        *dst++ = '=';
    }
}

}  // namespace halvorin::demo
