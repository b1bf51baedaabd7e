#pragma once
// The on-disk layout of an XIC index (docs/index-format.md): a fixed header, compressed blocks of points kept
// by m/z tile, and a compressed directory (scan table and block list) at the end. Little-endian throughout.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvorin::index {

inline constexpr std::array<char, 8> Magic{'H', 'L', 'V', 'X', 'I', 'D', 'X', '\n'};
// Raised whenever a reader would read what an older or newer writer meant differently.
inline constexpr uint32_t FormatVersion = 1;
// Tiles are this wide in m/z unless the builder chooses otherwise (from the file's size): a narrow window
// reads one tile of every scan, a wide one a few.
inline constexpr double DefaultTileWidth = 0.2;
// Points beyond this m/z magnitude would leave the tile numbers' range: such a file is not indexed.
inline constexpr double MaxAbsMz = 1e12;

// What the index was built from; a file that no longer matches it is not served from the index.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;    // modification time, nanoseconds since the epoch
    uint64_t contentHash = 0;  // of the file's head and tail, which hold an indexed mzML's checksum
    bool operator==(const FileIdentity&) const = default;
};

struct Header {
    std::array<char, 8> magic = Magic;
    uint32_t version = FormatVersion;
    uint32_t headerSize = sizeof(Header);
    FileIdentity identity;
    double tileWidth = DefaultTileWidth;
    uint64_t directoryOffset = 0;
    uint64_t directoryStored = 0;  // compressed bytes
    uint64_t directoryRaw = 0;     // bytes once decompressed
    uint64_t directoryHash = 0;    // of the compressed bytes
    uint64_t headerHash = 0;       // of every byte above
};
static_assert(sizeof(Header) == 104);

// One scan of a sample as the index holds it: enough to check it is the file's scan and to give the TIC.
struct ScanRow {
    double rtSeconds = 0;
    int32_t experiment = 0;
    uint32_t points = 0;
    double total = 0;  // the sum of the intensities in ascending m/z, as the engine sums a whole spectrum
    bool storedUnsorted = false;
};

// A block: the points of one tile of one sample for some of its scans, in runs of one scan each.
struct BlockEntry {
    uint32_t sample = 0;
    uint32_t runs = 0;
    int64_t tile = 0;
    double minMz = 0;
    double maxMz = 0;
    uint64_t offset = 0;
    uint32_t stored = 0;  // compressed bytes
    uint32_t raw = 0;     // bytes once decompressed
    uint32_t points = 0;
    uint32_t flags = 0;
    uint64_t hash = 0;  // of the compressed bytes
};
static_assert(sizeof(BlockEntry) == 64);

// BlockEntry::flags: intensities stored as 32-bit floats (every one of the block is exact in them).
inline constexpr uint32_t FloatIntensities = 1;

// A spectrum's running sum before a run (what the engine's prefix sums hold there) is kept only for the
// scan's first run in each group of this many tiles: a window wide enough to need it sums from there.
inline constexpr int TileGroupBits = 4;
inline int64_t TileGroup(int64_t tile) {
    return tile >> TileGroupBits;  // floor division, for negative tiles too
}
// The bit of a run's length that says it carries a running sum.
inline constexpr uint32_t CarriesSum = 0x80000000u;

// The raw size of a block's columns: scan positions (steps from the previous run's), run lengths, the running
// sums the runs carry (doubles), m/z (steps of their bits), intensities.
inline uint64_t BlockRawSize(uint64_t runs, uint64_t sums, uint64_t points, uint32_t flags) {
    return runs * (4 + 4) + sums * 8 + points * (8 + ((flags & FloatIntensities) ? 4 : 8));
}

// A damaged or foreign index: what is wrong, for the one sentence saying why the file is decoded instead.
class IndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

uint64_t Hash(std::span<const unsigned char> bytes);

// Bytes of equal rank of `count` values of `width` bytes stored together: the slowly changing high bytes of
// neighbouring values then lie side by side, which the compressor finds.
void Shuffle(const unsigned char* values, size_t count, size_t width, unsigned char* out);
void Unshuffle(const unsigned char* shuffled, size_t count, size_t width, unsigned char* out);

std::vector<unsigned char> Compress(std::span<const unsigned char> raw);
// IndexError unless `stored` decompresses to exactly `rawSize` bytes.
void Decompress(std::span<const unsigned char> stored, std::span<unsigned char> out);

}  // namespace halvorin::index
