#include "halvorin/data/BinaryArray.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

#include "halvorin/data/Base64.h"
#include "halvorin/data/FormatError.h"
#include "halvorin/data/Inflate.h"
#include "halvorin/data/Numpress.h"

namespace halvorin::data {
namespace {

// Per-thread scratch, so decoding allocates only while spectra grow.
struct Scratch {
    std::vector<uint8_t> raw;       // after base64
    std::vector<uint8_t> inflated;  // after zlib
};
#ifdef _WIN32
// mingw-w64's runtime runs the destructor of a thread_local object on storage it has already freed when the
// thread ends, so the scratch lives in a fiber-local slot whose callback deletes it instead.
void NTAPI DeleteScratch(void* scratch) {
    delete static_cast<Scratch*>(scratch);
}

Scratch& ThreadScratch() {
    static const DWORD slot = FlsAlloc(DeleteScratch);
    if (slot == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
    if (auto* scratch = static_cast<Scratch*>(FlsGetValue(slot))) return *scratch;
    auto scratch = std::make_unique<Scratch>();
    if (!FlsSetValue(slot, scratch.get())) throw std::bad_alloc();
    return *scratch.release();  // owned by the slot from here
}
#else
Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}
#endif

inline uint32_t ByteSwap(uint32_t w) {
    return __builtin_bswap32(w);
}
inline uint64_t ByteSwap(uint64_t w) {
    return __builtin_bswap64(w);
}

template <typename Word, typename Value>
void Convert(const uint8_t* bytes, size_t count, size_t stride, size_t first, bool bigEndian, double* out) {
    for (size_t i = 0; i < count; ++i) {
        Word w;
        std::memcpy(&w, bytes + (i * stride + first) * sizeof(Word), sizeof(Word));
        if (bigEndian) w = ByteSwap(w);
        out[i] = static_cast<double>(std::bit_cast<Value>(w));
    }
}

// Reads `count` numbers at every `stride`-th position starting at `first`. The encoding is chosen once
// per array, outside the loop.
void ConvertNumbers(const uint8_t* bytes, const ArrayEncoding& e, size_t count, size_t stride, size_t first,
                    double* out) {
    static_assert(std::endian::native == std::endian::little);
    if (e.bits == 64) {
        if (e.integer)
            Convert<uint64_t, int64_t>(bytes, count, stride, first, e.bigEndian, out);
        else
            Convert<uint64_t, double>(bytes, count, stride, first, e.bigEndian, out);
    } else {
        if (e.integer)
            Convert<uint32_t, int32_t>(bytes, count, stride, first, e.bigEndian, out);
        else
            Convert<uint32_t, float>(bytes, count, stride, first, e.bigEndian, out);
    }
}

void CheckEncoding(const ArrayEncoding& e) {
    if (!e.unsupported.empty()) throw FormatError("unsupported compression '" + e.unsupported + "'");
    if (e.numpress == NumpressCodec::None && e.bits != 32 && e.bits != 64)
        throw FormatError("no binary data type (32- or 64-bit float or integer) given");
}

std::string Values(size_t n) {
    return std::to_string(n) + (n == 1 ? " value" : " values");
}

// Deflate cannot expand data by more than about 1032 to 1; a declared size beyond that is a lie about the
// file, refused before anything is allocated for it.
constexpr size_t MaxInflateRatio = 1032;
constexpr size_t InflateSlackBytes = 1024;

// The byte size of `count` values of `width` bytes, refused when it overflows or when `encodedBytes` of
// (compressed, if `zlib`) data could not hold it.
size_t DeclaredBytes(size_t count, size_t width, size_t encodedBytes, bool zlib) {
    if (width != 0 && count > SIZE_MAX / width)
        throw FormatError("array declares " + Values(count) + ", more than any memory can hold");
    const size_t size = count * width;
    const size_t capacity = zlib ? (encodedBytes > (SIZE_MAX - InflateSlackBytes) / MaxInflateRatio
                                        ? SIZE_MAX
                                        : encodedBytes * MaxInflateRatio + InflateSlackBytes)
                                 : encodedBytes;
    if (size > capacity)
        throw FormatError("array declares " + Values(count) + " (" + std::to_string(size) + " bytes), more than its " +
                          std::to_string(encodedBytes) + (zlib ? " compressed" : "") + " bytes can hold");
    return size;
}

// Base64 and, when the encoding asks, zlib, into bytes of exactly `size` (plain numbers).
std::span<const uint8_t> DecodeBytes(std::string_view base64, const ArrayEncoding& e, size_t count, size_t width,
                                     Scratch& s) {
    DecodeBase64(base64, s.raw);
    const size_t size =
        e.zlib ? DeclaredBytes(count, width, s.raw.size(), true) : DeclaredBytes(count, width, SIZE_MAX, false);
    if (!e.zlib) {
        if (s.raw.size() % width != 0)
            throw FormatError("array holds " + std::to_string(s.raw.size()) + " bytes, not a whole number of " +
                              std::to_string(width) + "-byte values (expected " + Values(count) + ")");
        if (s.raw.size() != size)
            throw FormatError("array holds " + Values(s.raw.size() / width) + ", expected " + Values(count));
        return s.raw;
    }
    s.inflated.resize(size);
    InflateZlibExact(s.raw, s.inflated);
    return s.inflated;
}

}  // namespace

void DecodeArray(std::string_view base64, const ArrayEncoding& e, size_t count, std::vector<double>& out) {
    CheckEncoding(e);
    Scratch& s = ThreadScratch();
    if (e.numpress != NumpressCodec::None) {
        DecodeBase64(base64, s.raw);
        std::span<const uint8_t> bytes = s.raw;
        if (e.zlib) {
            // Numpress output size is data-dependent; bound it by the worst case of each codec.
            // Numpress output size is data-dependent; bound it by the worst case of each codec, and by what
            // the compressed bytes can expand to.
            const size_t perValue = e.numpress == NumpressCodec::Slof ? 2 : 5;
            const size_t header = e.numpress == NumpressCodec::Slof ? 8 : 17;
            DeclaredBytes(count, perValue, s.raw.size(), true);
            const size_t bound =
                std::min(header + perValue * count, s.raw.size() * MaxInflateRatio + InflateSlackBytes);
            InflateZlibBounded(s.raw, s.inflated, bound);
            bytes = s.inflated;
        }
        switch (e.numpress) {
            case NumpressCodec::Linear: DecodeNumpressLinear(bytes, out); break;
            case NumpressCodec::Pic: DecodeNumpressPic(bytes, out); break;
            default: DecodeNumpressSlof(bytes, out); break;
        }
        if (out.size() != count)
            throw FormatError("numpress data decode to " + Values(out.size()) + ", expected " + Values(count));
        return;
    }
    size_t width = static_cast<size_t>(e.bits / 8);
    if (e.zlib && e.bits == 64 && !e.integer && !e.bigEndian) {
        // Little-endian doubles are already the values: inflate straight into them.
        DecodeBase64(base64, s.raw);
        DeclaredBytes(count, sizeof(double), s.raw.size(), true);
        out.resize(count);
        InflateZlibExact(s.raw, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), count * sizeof(double)));
        return;
    }
    std::span<const uint8_t> bytes = DecodeBytes(base64, e, count, width, s);
    out.resize(count);
    ConvertNumbers(bytes.data(), e, count, 1, 0, out.data());
}

void DecodePairs(std::string_view base64, const ArrayEncoding& e, size_t pairCount, std::vector<double>& first,
                 std::vector<double>& second) {
    CheckEncoding(e);
    if (e.numpress != NumpressCodec::None) throw FormatError("numpress is not supported for interleaved pairs");
    Scratch& s = ThreadScratch();
    size_t width = static_cast<size_t>(e.bits / 8);
    if (pairCount > SIZE_MAX / 2)
        throw FormatError("array declares " + Values(pairCount) + " pairs, more than any memory can hold");
    std::span<const uint8_t> bytes = DecodeBytes(base64, e, pairCount * 2, width, s);
    first.resize(pairCount);
    second.resize(pairCount);
    ConvertNumbers(bytes.data(), e, pairCount, 2, 0, first.data());
    ConvertNumbers(bytes.data(), e, pairCount, 2, 1, second.data());
}

}  // namespace halvorin::data
