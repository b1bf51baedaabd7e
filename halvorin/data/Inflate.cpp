#include "halvorin/data/Inflate.h"

#ifndef HALVORIN_ZLIB_ONLY
#include <libdeflate.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "halvorin/data/FormatError.h"

namespace halvorin::data {
namespace {

#ifndef HALVORIN_ZLIB_ONLY
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// The decompressor is allocated on a thread's first call and freed when the thread ends, so calls
// on different threads share no state and need no lock.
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
            // Since actual is passed, libdeflate reports a stream that ends early as success, so
            // this comparison is what tells a short one from an exact one.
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
        // One spare byte decides it: if it gets filled, the stream holds more than expected. If it
        // stays free, the output was complete but the stream did not end properly, as when its
        // checksum is cut off, and that counts as damage.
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
// Enlarges out to maxSize first because libdeflate needs all the room in one call, then cuts it to
// the bytes produced. A stream of exactly maxSize bytes is accepted. On failure out stays at
// maxSize and holds no usable content.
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

InflatedSizeLimit GzipLimit(size_t compressedSize, uint64_t machineMemory, std::optional<uint64_t> userCap) {
    // A floor, so that a tiny file still inflates its first kilobytes for the format check.
    const uint64_t byRatio = std::max<uint64_t>(static_cast<uint64_t>(compressedSize) * kMaxGzipRatio, 1 << 20);
    const uint64_t byMemory = machineMemory / 2;
    const uint64_t byUser = userCap.value_or(std::numeric_limits<uint64_t>::max());
    const uint64_t addressable = std::numeric_limits<size_t>::max() / 2;
    const uint64_t least = std::min({byRatio, byMemory, byUser, addressable});
    if (least == byRatio)
        return {static_cast<size_t>(byRatio), std::to_string(kMaxGzipRatio) + " times its compressed size"};
    if (least == byUser)
        return {static_cast<size_t>(byUser), "HALVORIN_MEMORY_LIMIT=" + std::to_string(byUser >> 20) + " MB"};
    if (least == byMemory) return {static_cast<size_t>(byMemory), "half of this machine's memory"};
    return {static_cast<size_t>(addressable), "half of this process's address space"};
}

namespace {

// The content is larger than the size the pass was told to expect.
struct LargerThanTold {};

// One pass over every member of a gzip stream into `out`, sized `size`: more content throws LargerThanTold.
// When `counting`, `out` is a window that is reused, and only the count is kept. Returns the inflated size.
size_t InflatePass(std::span<const uint8_t> input, const InflatedSizeLimit& limit, std::vector<uint8_t>& out,
                   size_t size, bool counting, const std::function<void(std::span<const uint8_t>)>& checkStart) {
    // Until the start has been checked, only the start is inflated.
    bool started = !checkStart;
    auto grow = [&](size_t bytes) {
        try {
            out.resize(bytes);
        } catch (const std::bad_alloc&) {
            throw FormatError("not enough memory to inflate the gzip file (" + Bytes(bytes) + " needed)");
        }
    };
    grow(started ? size : std::min(size, kGzipStartBytes));
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    size_t inPos = 0, outPos = 0, counted = 0;  // counted: what left the window before outPos
    constexpr size_t kChunk = std::numeric_limits<uInt>::max() / 2;
    for (;;) {
        if (!started && outPos == out.size()) {
            checkStart(std::span(out.data(), outPos));
            started = true;
            if (out.size() < size) grow(size);
        }
        if (outPos == out.size()) {
            if (counted + outPos > limit.bytes)
                throw FormatError("gzip file inflates to more than " + Bytes(limit.bytes) + " (" + limit.reason +
                                  "); refused");
            if (!counting) throw LargerThanTold{};
            counted += std::exchange(outPos, 0);
        }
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
        if (rc == Z_BUF_ERROR && inPos == input.size() && z.avail_out > 0)
            throw FormatError("gzip file truncated after " + Bytes(inPos) + " (inflated " + Bytes(counted + outPos) +
                              ")");
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw FormatError(std::string("damaged gzip data near compressed byte ") + std::to_string(inPos) +
                              (z.msg ? std::string(": ") + z.msg : std::string()));
    }
    if (!started) checkStart(std::span(out.data(), outPos));
    return counted + outPos;
}

}  // namespace

std::vector<uint8_t> InflateGzip(std::span<const uint8_t> input, const InflatedSizeLimit& limit,
                                 const std::function<void(std::span<const uint8_t>)>& checkStart) {
    // The trailer's size (modulo 2^32, of the last member only) is believed up to a plausible ratio: a
    // truncated file ends in arbitrary bytes, and a bomb may state any size. When it is not believed, or the
    // content turns out larger, the inflated size is counted through a small window first and the content
    // then inflated into a buffer of that size: nothing costs more memory than it holds, and such a file is
    // inflated twice. The buffer holds one byte more than the content, so a full buffer means there is more.
    constexpr size_t kWindow = 1 << 20;
    std::optional<size_t> told;
    if (input.size() >= 18) {
        const uint8_t* t = input.data() + input.size() - 4;
        const size_t trailer = static_cast<size_t>(t[0]) | t[1] << 8 | t[2] << 16 | static_cast<size_t>(t[3]) << 24;
        if (trailer <= input.size() * kTrustedGzipRatio) told = std::max(trailer, input.size() * 4);
    }
    std::vector<uint8_t> out;
    std::function<void(std::span<const uint8_t>)> check = checkStart;
    size_t length = 0;
    try {
        if (!told) throw LargerThanTold{};
        length = InflatePass(input, limit, out, std::min(*told, limit.bytes) + 1, false, check);
    } catch (const LargerThanTold&) {
        out = {};
        // The start was checked in the pass that found more, unless there was none.
        if (told) check = nullptr;
        const size_t counted = InflatePass(input, limit, out, std::min(kWindow, limit.bytes + 1), true, check);
        out = {};
        length = InflatePass(input, limit, out, counted + 1, false, nullptr);
    }
    out.resize(length);
    return out;
}

}  // namespace halvorin::data
