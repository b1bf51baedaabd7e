#pragma once
// Builds an XIC index into a file from the spectra of a data file, given in any order and from any thread.
// The points go to buffers per m/z tile; when the buffers hold a batch's worth, the thread that filled them
// compresses them into blocks and appends them, so memory stays bounded and compression runs on the threads
// that decode.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/index/IndexFormat.h"

namespace halvorin::index {

class IndexWriter {
public:
    // Creates `path` (which must not exist) for the samples' scans. IndexError naming the path on failure.
    IndexWriter(std::string path, const std::vector<data::Sample>& samples, FileIdentity identity,
                double tileWidth = DefaultTileWidth, uint64_t batchBytes = DefaultBatchBytes);
    IndexWriter(const IndexWriter&) = delete;
    IndexWriter& operator=(const IndexWriter&) = delete;
    ~IndexWriter();

    // The spectrum of scan `scanPosition` of sample `sampleIndex`; a scan given again is ignored. Never
    // throws: a failure (a spectrum the index cannot hold exactly, a full disk) is kept, the rest is ignored,
    // and Finish reports it.
    void Add(size_t sampleIndex, size_t scanPosition, const data::Spectrum& spectrum) noexcept;
    bool Has(size_t sampleIndex, size_t scanPosition) const;
    // Writes the rest, the directory and the header, and syncs the file. IndexError saying why when a scan
    // is missing or anything failed.
    void Finish();
    // Why the index cannot be finished; empty while it can.
    std::string Failure() const;

    static constexpr uint64_t DefaultBatchBytes = 160ull << 20;

private:
    struct Tile {
        std::vector<uint32_t> scans;
        std::vector<uint32_t> counts;
        std::vector<double> prefixes;
        std::vector<double> mz;
        std::vector<double> intensity;
    };
    using Batch = std::unordered_map<uint64_t, Tile>;  // by sample << 48 | the tile number's low 48 bits

    void Fail(std::string reason);
    void AddRuns(size_t sampleIndex, size_t scanPosition, const data::Spectrum& spectrum, size_t points);
    Batch TakeBatch();
    // The scan table and the block list, blocks in tile order.
    std::vector<unsigned char> EncodeDirectory();
    void FlushBatch(Batch& batch);
    void WriteBlock(uint32_t sample, int64_t tile, const Tile& points);
    void WriteAt(const void* bytes, size_t size, uint64_t offset);

    std::string path_;
    int fd_ = -1;
    FileIdentity identity_;
    double tileWidth_;
    uint64_t batchBytes_;

    mutable std::mutex mutex_;
    std::condition_variable flushed_;
    // The tiles being filled, in shards by tile number, each under its own lock.
    static constexpr size_t ShardCount = 16;
    struct Shard {
        std::mutex mutex;
        Batch tiles;
    };
    std::array<Shard, ShardCount> shards_;
    std::atomic<uint64_t> batchBytesNow_{0};
    unsigned flushing_ = 0;
    std::vector<std::vector<ScanRow>> scans_;
    std::vector<std::vector<char>> added_;
    std::string failure_;

    std::mutex fileMutex_;
    uint64_t end_ = sizeof(Header);
    std::vector<BlockEntry> blocks_;
};

// The tile of a point of m/z `mz`: tiles are `width` wide from 0, and a window [lo, hi] holds points of tiles
// TileOf(lo) … TileOf(hi) only.
int64_t TileOf(double mz, double width);

}  // namespace halvorin::index
