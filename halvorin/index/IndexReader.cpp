/*
 * Opens an index from a file or from memory, checks it, and decodes its blocks on request. Open
 * and FromBytes both end in Load, which fills the header, scan table and block list that the other
 * methods rely on. A query turns an m/z window into tile numbers with TilesOver, those into
 * positions in the block list with BlocksOf, and decodes each position with Read. Decoded data
 * goes into the caller's DecodedBlock, not into the reader.
 */
#include "halvorin/index/IndexReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <tuple>

#include "halvorin/index/IndexWriter.h"

namespace halvorin::index {

namespace {

// A directory or block larger than this is not one this writer made.
constexpr uint64_t MaxDirectoryBytes = uint64_t(1) << 30;

// Walks the decompressed directory from front to back. at_ never passes the end, because Take
// calls Need before it moves.
class Cursor {
public:
    explicit Cursor(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    template <class T>
    T Take() {
        T value;
        Need(sizeof(T));
        // Copied rather than cast, since a value may lie at an address not aligned for its type.
        std::memcpy(&value, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    void Need(uint64_t size) const {
        // Comparing with what is left cannot overflow, as at_ + size could for a huge size from
        // the file.
        if (size > bytes_.size() - at_) throw IndexError("the index's directory ends early");
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    std::span<const unsigned char> bytes_;
    size_t at_ = 0;
};

// Restores one column and moves from to the start of the next, so columns must be taken in the
// order they were stored. Nothing is bounds-checked here: the caller must know that count values
// remain.
template <class T>
void TakeShuffled(const unsigned char*& from, size_t count, std::vector<T>& out) {
    out.resize(count);
    Unshuffle(from, count, sizeof(T), reinterpret_cast<unsigned char*>(out.data()));
    from += count * sizeof(T);
}

}  // namespace

std::unique_ptr<IndexReader> IndexReader::Open(const std::string& path) {
    std::unique_ptr<IndexReader> reader(new IndexReader());
    reader->path_ = path;
    reader->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader->fd_ < 0) throw IndexError("cannot open " + path + ": " + std::strerror(errno));
    // Asked of the open descriptor rather than the path, so the size belongs to this file even if
    // a new index is renamed over it. If a step from here on throws, the reader's destructor
    // closes the descriptor.
    struct stat status {};
    if (::fstat(reader->fd_, &status) != 0) throw IndexError("cannot stat " + path + ": " + std::strerror(errno));
    reader->size_ = static_cast<uint64_t>(status.st_size);
    reader->Load();
    return reader;
}

std::unique_ptr<IndexReader> IndexReader::FromBytes(std::vector<unsigned char> bytes) {
    std::unique_ptr<IndexReader> reader(new IndexReader());
    reader->path_ = "the index";
    reader->memory_ = std::move(bytes);
    reader->size_ = reader->memory_.size();
    reader->Load();
    return reader;
}

IndexReader::~IndexReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Fills all of out or throws. pread takes its own offset and leaves the descriptor's position
// alone, so concurrent reads do not disturb each other.
void IndexReader::ReadBytes(unsigned char* out, size_t size, uint64_t offset) const {
    // The first test keeps the subtraction from wrapping below zero.
    if (offset > size_ || size > size_ - offset) throw IndexError("the index is cut short");
    if (size == 0) return;  // an empty column's buffer may have no storage at all
    if (fd_ < 0) {
        std::memcpy(out, memory_.data() + offset, size);
        return;
    }
    // pread may return fewer bytes than asked, so the loop goes on with the rest. Zero bytes means
    // that the file has become shorter since its size was taken.
    while (size > 0) {
        const ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw IndexError("cannot read " + path_ + ": " + std::strerror(errno));
        if (got == 0) throw IndexError("the index is cut short");
        out += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
}

void IndexReader::Load() {
    if (size_ < sizeof(Header)) throw IndexError("the index is cut short");
    ReadBytes(reinterpret_cast<unsigned char*>(&header_), sizeof header_, 0);
    if (header_.magic != Magic) throw IndexError("not an XIC index");
    if (header_.version != FormatVersion || header_.headerSize != sizeof(Header))
        throw IndexError("an XIC index of another version (" + std::to_string(header_.version) + ")");
    // headerHash is the last 8 of the 104 bytes, so the hash covers the first 96.
    if (Hash({reinterpret_cast<const unsigned char*>(&header_), offsetof(Header, headerHash)}) != header_.headerHash)
        throw IndexError("the index's header is damaged");
    // Written as a negation so that NaN, which fails both comparisons, is refused too.
    if (!(header_.tileWidth >= 0.01 && header_.tileWidth <= 1e6)) throw IndexError("the index's tile width is damaged");
    // Must come before the two buffers below are allocated from these sizes.
    if (header_.directoryStored > MaxDirectoryBytes || header_.directoryRaw > MaxDirectoryBytes)
        throw IndexError("the index's directory is damaged");

    std::vector<unsigned char> stored(header_.directoryStored);
    ReadBytes(stored.data(), stored.size(), header_.directoryOffset);
    if (Hash(stored) != header_.directoryHash) throw IndexError("the index's directory is damaged");
    std::vector<unsigned char> directory(header_.directoryRaw);
    Decompress(stored, directory);

    Cursor in(directory);
    const auto sampleCount = in.Take<uint32_t>();
    // Rows are stored without padding, 28 bytes each, whereas a ScanRow in memory is larger; hence
    // the fields are taken one by one.
    constexpr uint64_t RowBytes = 8 + 4 + 4 + 8 + 4;
    for (uint32_t sample = 0; sample < sampleCount; ++sample) {
        const auto count = in.Take<uint32_t>();
        // Checked before the allocation, so a false count cannot ask for more rows than the
        // directory has bytes for.
        in.Need(count * RowBytes);
        std::vector<ScanRow> rows(count);
        for (ScanRow& row : rows) {
            row.rtSeconds = in.Take<double>();
            row.experiment = in.Take<int32_t>();
            row.points = in.Take<uint32_t>();
            row.total = in.Take<double>();
            row.storedUnsorted = in.Take<uint32_t>() != 0;
        }
        scans_.push_back(std::move(rows));
    }
    const auto blockCount = in.Take<uint64_t>();
    // Bounds the count at 16,777,216, so the multiplication on the next line cannot overflow.
    if (blockCount > MaxDirectoryBytes / sizeof(BlockEntry)) throw IndexError("the index's directory is damaged");
    in.Need(blockCount * sizeof(BlockEntry));
    blocks_.resize(blockCount);
    for (BlockEntry& block : blocks_) block = in.Take<BlockEntry>();
    if (!in.AtEnd()) throw IndexError("the index's directory has bytes after its end");

    const BlockEntry* previous = nullptr;
    // Neighbours may share sample and tile, as one tile can have several blocks, but the order
    // must never fall: BlocksOf searches by halving.
    for (const BlockEntry& block : blocks_) {
        // Checked once here, so that a window's search and a block's decoding can trust them.
        const bool inOrder =
            !previous || std::tie(previous->sample, previous->tile) <= std::tie(block.sample, block.tile);
        // The running sums the runs carry take what the other columns leave, 8 bytes each.
        const uint64_t fixed = BlockRawSize(block.runs, 0, block.points, block.flags);
        // With 2 runs and 5 points in floats, fixed is 2 * 8 + 5 * 12 = 76. A raw size of 84
        // leaves room for one sum and passes; 100 would mean three sums for two runs and is
        // refused.
        const bool sized = block.raw >= fixed && (block.raw - fixed) % 8 == 0 && (block.raw - fixed) / 8 <= block.runs;
        if (block.sample >= scans_.size() || !inOrder || !sized || block.raw > MaxDirectoryBytes ||
            block.offset > size_ || block.stored > size_ - block.offset || !(block.minMz <= block.maxMz) ||
            (block.flags & ~FloatIntensities) != 0)
            throw IndexError("the index's directory is damaged");
        previous = &block;
    }
}

// Returns the first and last tile, both included. A reversed window or a NaN bound gives {1, 0},
// which BlocksOf takes as empty.
std::pair<int64_t, int64_t> IndexReader::TilesOver(double lo, double hi) const {
    constexpr int64_t None = 0;
    if (!(lo <= hi)) return {None + 1, None};
    const double width = header_.tileWidth;
    // Bounds are limited before TileOf so that its result fits the tile range. An infinite window
    // runs from the smallest to the largest int64_t and so covers every tile.
    const int64_t first = lo < -MaxAbsMz ? std::numeric_limits<int64_t>::min() : TileOf(std::min(lo, MaxAbsMz), width);
    const int64_t last = hi > MaxAbsMz ? std::numeric_limits<int64_t>::max() : TileOf(std::max(hi, -MaxAbsMz), width);
    return {first, last};
}

// Returns a half-open range of positions in blocks_. If a sample has blocks for tiles 3, 3, 5 and
// 8 at positions 0 to 3, tiles 3 to 5 give {0, 3}. Without a match both ends are equal.
std::pair<size_t, size_t> IndexReader::BlocksOf(size_t sample, int64_t first, int64_t last) const {
    if (first > last) return {0, 0};
    const auto key = [](const BlockEntry& b) { return std::pair<uint64_t, int64_t>(b.sample, b.tile); };
    const auto begin = std::lower_bound(blocks_.begin(), blocks_.end(), std::pair<uint64_t, int64_t>(sample, first),
                                        [&](const BlockEntry& b, const auto& k) { return key(b) < k; });
    const auto end = std::upper_bound(begin, blocks_.end(), std::pair<uint64_t, int64_t>(sample, last),
                                      [&](const auto& k, const BlockEntry& b) { return k < key(b); });
    return {static_cast<size_t>(begin - blocks_.begin()), static_cast<size_t>(end - blocks_.begin())};
}

void IndexReader::Read(size_t position, DecodedBlock& out) const {
    const BlockEntry& block = blocks_.at(position);
    out.stored.resize(block.stored);
    ReadBytes(out.stored.data(), block.stored, block.offset);
    // The hash is of the compressed bytes, so damage is found before they reach the decompressor.
    if (Hash(out.stored) != block.hash) throw IndexError("a block of the index is damaged");
    out.raw.resize(block.raw);
    Decompress(out.stored, out.raw);

    const unsigned char* from = out.raw.data();
    TakeShuffled(from, block.runs, out.scans);
    uint32_t scan = 0;
    // Steps become positions: 4, 1, 3 turn into 4, 5, 8.
    for (uint32_t& step : out.scans) step = scan += step;
    TakeShuffled(from, block.runs, out.counts);
    out.carries.resize(block.runs);
    size_t carried = 0;
    for (size_t r = 0; r < block.runs; ++r) {
        // The top bit is a flag, not part of the length: 0x80000003 is a run of 3 points that
        // carries a sum. It must be cleared before the lengths are added up below.
        out.carries[r] = (out.counts[r] & CarriesSum) != 0;
        carried += out.carries[r] ? 1 : 0;
        out.counts[r] &= ~CarriesSum;
    }
    // Load could only check that the raw size allowed some number of sums. Now that the number is
    // known the size must match exactly, which lets TakeShuffled read the remaining columns
    // without going past raw.
    if (BlockRawSize(block.runs, carried, block.points, block.flags) != block.raw)
        throw IndexError("a block of the index does not add up");
    TakeShuffled(from, carried, out.sums);
    out.prefixes.assign(block.runs, 0.0);
    // Sums are stored only for the runs that carry one, so c moves more slowly than r. Elsewhere
    // the prefix stays 0, and carries tells that from a real sum of 0.
    for (size_t r = 0, c = 0; r < block.runs; ++r)
        if (out.carries[r]) out.prefixes[r] = out.sums[c++];
    std::vector<uint64_t>& bits = out.mzSteps;
    TakeShuffled(from, block.points, bits);
    if (block.flags & FloatIntensities) {
        TakeShuffled(from, block.points, out.floats);
        // Either branch leaves the values in out.intensity, so callers need not look at the flag.
        out.intensity.assign(out.floats.begin(), out.floats.end());
    } else {
        TakeShuffled(from, block.points, out.intensity);
    }
    // A block that passed its hash yet does not add up was written by something else: refuse it rather than
    // read past its runs.
    uint64_t total = 0;
    const size_t scanCount = scans_[block.sample].size();
    for (size_t r = 0; r < block.runs; ++r) {
        if (out.scans[r] >= scanCount) throw IndexError("a block of the index names a scan it does not have");
        total += out.counts[r];
    }
    // The loop below indexes bits and mz by the run lengths, so their sum must equal the number of
    // points. It is kept in 64 bits, where 32-bit lengths cannot wrap it.
    if (total != block.points) throw IndexError("a block of the index does not add up");
    out.mz.resize(block.points);
    size_t k = 0;
    uint64_t previousFirst = 0;
    for (uint32_t count : out.counts) {
        // A run's first step counts from the first point of the run before, later steps from the
        // point before. Lengths 2, 2 with steps 100, 5, 3, 4 give the bit patterns 100, 105, 103,
        // 107. The arithmetic is unsigned, so a step down is stored as a wrapped value and comes
        // out right.
        uint64_t previous = previousFirst;
        for (uint32_t i = 0; i < count; ++i, ++k) {
            previous += bits[k];
            out.mz[k] = std::bit_cast<double>(previous);
            if (i == 0) previousFirst = previous;
        }
    }
}

}  // namespace halvorin::index
