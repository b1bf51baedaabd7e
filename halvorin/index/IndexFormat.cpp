#include "halvorin/index/IndexFormat.h"

#include <xxhash.h>
#include <zstd.h>

#include <new>

namespace halvorin::index {

namespace {
// Zstd's fastest levels keep up with a run's decoding pass; on shuffled columns level -1 compresses as well as
// level 3 (0.60 against 0.59 of a 1 GB profile file) in half the time.
constexpr int CompressionLevel = -1;
}  // namespace

uint64_t Hash(std::span<const unsigned char> bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
}

namespace {

// With the width known the compiler unrolls the byte loop: several times faster than a width in a variable.
template <size_t Width>
void ShuffleAs(const unsigned char* values, size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i)
        for (size_t b = 0; b < Width; ++b) out[b * count + i] = values[i * Width + b];
}
template <size_t Width>
void UnshuffleAs(const unsigned char* shuffled, size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i)
        for (size_t b = 0; b < Width; ++b) out[i * Width + b] = shuffled[b * count + i];
}

}  // namespace

void Shuffle(const unsigned char* values, size_t count, size_t width, unsigned char* out) {
    if (width == 8) return ShuffleAs<8>(values, count, out);
    if (width == 4) return ShuffleAs<4>(values, count, out);
    for (size_t i = 0; i < count; ++i)
        for (size_t b = 0; b < width; ++b) out[b * count + i] = values[i * width + b];
}

void Unshuffle(const unsigned char* shuffled, size_t count, size_t width, unsigned char* out) {
    if (width == 8) return UnshuffleAs<8>(shuffled, count, out);
    if (width == 4) return UnshuffleAs<4>(shuffled, count, out);
    for (size_t i = 0; i < count; ++i)
        for (size_t b = 0; b < width; ++b) out[i * width + b] = shuffled[b * count + i];
}

namespace {

// One context per thread and kind, kept: making one per block cost as much as compressing a small block.
struct Contexts {
    ZSTD_CCtx* compress = nullptr;
    ZSTD_DCtx* decompress = nullptr;
    Contexts() = default;
    Contexts(const Contexts&) = delete;
    Contexts& operator=(const Contexts&) = delete;
    ~Contexts() {
        ZSTD_freeCCtx(compress);
        ZSTD_freeDCtx(decompress);
    }
};
thread_local Contexts contexts;

}  // namespace

std::vector<unsigned char> Compress(std::span<const unsigned char> raw) {
    if (!contexts.compress && !(contexts.compress = ZSTD_createCCtx())) throw std::bad_alloc();
    std::vector<unsigned char> stored(ZSTD_compressBound(raw.size()));
    const size_t size =
        ZSTD_compressCCtx(contexts.compress, stored.data(), stored.size(), raw.data(), raw.size(), CompressionLevel);
    if (ZSTD_isError(size)) throw IndexError(std::string("compressing a block failed: ") + ZSTD_getErrorName(size));
    stored.resize(size);
    return stored;
}

void Decompress(std::span<const unsigned char> stored, std::span<unsigned char> out) {
    if (!contexts.decompress && !(contexts.decompress = ZSTD_createDCtx())) throw std::bad_alloc();
    const size_t size = ZSTD_decompressDCtx(contexts.decompress, out.data(), out.size(), stored.data(), stored.size());
    if (ZSTD_isError(size)) throw IndexError(std::string("a block does not decompress: ") + ZSTD_getErrorName(size));
    if (size != out.size())
        throw IndexError("a block decompresses to " + std::to_string(size) + " bytes, not " +
                         std::to_string(out.size()));
}

}  // namespace halvorin::index
