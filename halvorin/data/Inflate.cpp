#include "halvorin/data/Inflate.h"

#ifndef HALVORIN_ZLIB_ONLY
#include <libdeflate.h>
#endif
#include <zlib.h>

#include <limits>
#include <memory>

#include "halvorin/data/FormatError.h"

namespace halvorin::data {
namespace {

#ifndef HALVORIN_ZLIB_ONLY
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* ThreadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) throw std::bad_alloc();
    return decompressor.get();
}
#endif

std::string Bytes(size_t n) {
    return std::to_string(n) + " bytes";
}

}  // namespace

// Builds without libdeflate (there is none for mingw-w64) inflate with zlib alone.
#ifndef HALVORIN_ZLIB_ONLY
void InflateZlibExact(std::span<const uint8_t> input, std::span<uint8_t> out) {
    size_t actual = 0;
    libdeflate_result r =
        libdeflate_zlib_decompress(ThreadDecompressor(), input.data(), input.size(), out.data(), out.size(), &actual);
    switch (r) {
        case LIBDEFLATE_SUCCESS:
            if (actual != out.size())
                throw FormatError("zlib data short: inflated to " + Bytes(actual) + ", expected " + Bytes(out.size()));
            return;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            throw FormatError("zlib data long: inflates to more than the expected " + Bytes(out.size()));
        case LIBDEFLATE_SHORT_OUTPUT:
            throw FormatError("zlib data short: inflated to fewer than the expected " + Bytes(out.size()));
        default: throw FormatError("damaged zlib data");
    }
}

#else
void InflateZlibExact(std::span<const uint8_t> input, std::span<uint8_t> out) {
    InflateZlibExactWithZlib(input, out);
}
#endif

void InflateZlibExactWithZlib(std::span<const uint8_t> input, std::span<uint8_t> out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    size_t produced = out.size() - z.avail_out;
    uint8_t extra = 0;
    if (rc == Z_BUF_ERROR && z.avail_out == 0) {
        // Output is full but the stream goes on: see whether it really holds more.
        z.next_out = &extra;
        z.avail_out = 1;
        rc = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (z.avail_out == 0)
            throw FormatError("zlib data long: inflates to more than the expected " + Bytes(out.size()));
        throw FormatError("damaged zlib data");
    }
    inflateEnd(&z);
    if (rc == Z_STREAM_END) {
        if (produced != out.size())
            throw FormatError("zlib data short: inflated to " + Bytes(produced) + ", expected " + Bytes(out.size()));
        return;
    }
    if (rc == Z_BUF_ERROR) throw FormatError("zlib data short: stream cut off after " + Bytes(produced));
    throw FormatError("damaged zlib data");
}

#ifndef HALVORIN_ZLIB_ONLY
size_t InflateZlibBounded(std::span<const uint8_t> input, std::vector<uint8_t>& out, size_t maxSize) {
    out.resize(maxSize);
    size_t actual = 0;
    libdeflate_result r =
        libdeflate_zlib_decompress(ThreadDecompressor(), input.data(), input.size(), out.data(), out.size(), &actual);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
        throw FormatError("zlib data long: inflates to more than the largest possible " + Bytes(maxSize));
    if (r != LIBDEFLATE_SUCCESS) throw FormatError("damaged zlib data");
    out.resize(actual);
    return actual;
}

#else
size_t InflateZlibBounded(std::span<const uint8_t> input, std::vector<uint8_t>& out, size_t maxSize) {
    out.resize(maxSize);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    if (rc != Z_STREAM_END && z.avail_out == 0)
        throw FormatError("zlib data long: inflates to more than the largest possible " + Bytes(maxSize));
    if (rc != Z_STREAM_END) throw FormatError("damaged zlib data");
    out.resize(out.size() - z.avail_out);
    return out.size();
}
#endif

bool IsGzip(std::span<const uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

std::vector<uint8_t> InflateGzip(std::span<const uint8_t> input) {
    std::vector<uint8_t> out;
    // The trailer's size (modulo 2^32) is only a first guess for the buffer, and is believed only within
    // deflate's largest ratio (about 1032:1): a truncated file ends in arbitrary bytes.
    size_t guess = input.size() * 4;
    if (input.size() >= 18) {
        const uint8_t* t = input.data() + input.size() - 4;
        size_t trailer = static_cast<size_t>(t[0]) | t[1] << 8 | t[2] << 16 | static_cast<size_t>(t[3]) << 24;
        if (trailer <= input.size() * 1032) guess = std::max(guess, trailer);
    }
    out.resize(guess + 1);
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    size_t inPos = 0, outPos = 0;
    constexpr size_t kChunk = std::numeric_limits<uInt>::max() / 2;
    for (;;) {
        if (outPos == out.size()) out.resize(out.size() * 2);
        z.next_in = const_cast<Bytef*>(input.data() + inPos);
        z.avail_in = static_cast<uInt>(std::min(kChunk, input.size() - inPos));
        z.next_out = out.data() + outPos;
        z.avail_out = static_cast<uInt>(std::min(kChunk, out.size() - outPos));
        uInt inBefore = z.avail_in, outBefore = z.avail_out;
        int rc = inflate(&z, Z_NO_FLUSH);
        inPos += inBefore - z.avail_in;
        outPos += outBefore - z.avail_out;
        if (rc == Z_STREAM_END) {
            // Another member may follow (concatenated gzip files form one file).
            if (inPos < input.size() && IsGzip(input.subspan(inPos))) {
                inflateReset(&z);
                continue;
            }
            if (inPos < input.size())
                throw FormatError("gzip file has " + Bytes(input.size() - inPos) + " of trailing garbage");
            break;
        }
        if (rc == Z_BUF_ERROR && inPos == input.size() && outPos < out.size())
            throw FormatError("gzip file truncated after " + Bytes(inPos) + " (inflated " + Bytes(outPos) + ")");
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw FormatError(std::string("damaged gzip data near compressed byte ") + std::to_string(inPos) +
                              (z.msg ? std::string(": ") + z.msg : std::string()));
    }
    out.resize(outPos);
    out.shrink_to_fit();
    return out;
}

}  // namespace halvorin::data
