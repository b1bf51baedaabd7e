/*
 * Turns spectra into compressed blocks of points grouped by sample and m/z tile, with a directory
 * after them and a header in front. Add checks a spectrum and claims its scan, AddRuns cuts it
 * into per-tile runs in the shards, and once enough is buffered the calling thread empties the
 * shards with TakeBatch and has FlushBatch write one block per tile. Finish flushes the remainder
 * and completes the file, so it must come after the last Add has returned. Where mutex_ and a
 * shard's mutex are both held, mutex_ is taken first.
 */
#include "halvorin/index/IndexWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>
#include <system_error>
#include <thread>
#include <tuple>

#include "halvorin/util/Cores.h"

namespace halvorin::index {

namespace {

// Batches being compressed at once: more threads keep decoding, and wait once this many are in flight.
constexpr unsigned MaxBatchesInFlight = 2;
// A batch's key holds the tile number in its low 48 bits: m/z up to MaxAbsMz in tiles of at least
// MinTileWidth fit there.
constexpr uint64_t TileBits = (uint64_t(1) << 48) - 1;
constexpr double MinTileWidth = 0.01;

template <class T>
void AppendShuffled(std::vector<unsigned char>& out, const std::vector<T>& values) {
    const size_t at = out.size();
    out.resize(at + values.size() * sizeof(T));
    Shuffle(reinterpret_cast<const unsigned char*>(values.data()), values.size(), sizeof(T), out.data() + at);
}

// m/z of a run as each value's bits less the previous one's: ascending doubles of one sign have ascending
// bits, and profile m/z step evenly, so the differences are small and alike.
// A run's first m/z steps from the previous run's first: the scans of one tile start near each other.
std::vector<uint64_t> BitSteps(const std::vector<double>& mz, const std::vector<uint32_t>& counts) {
    // Unsigned subtraction wraps, so a run starting below the previous one still decodes by adding
    // modulo 2^64. With counts 2, 2 and bit patterns 100, 105, 98, 104 the steps are 100, 5, 2^64
    // - 2, 6.
    std::vector<uint64_t> steps(mz.size());
    size_t k = 0;
    uint64_t previousFirst = 0;
    for (uint32_t count : counts) {
        uint64_t previous = previousFirst;
        for (uint32_t i = 0; i < (count & ~CarriesSum); ++i, ++k) {
            const auto value = std::bit_cast<uint64_t>(mz[k]);
            steps[k] = value - previous;
            previous = value;
            if (i == 0) previousFirst = value;
        }
    }
    return steps;
}

// Scan positions as steps from the previous run's: a block's runs come mostly in scan order.
std::vector<uint32_t> ScanSteps(const std::vector<uint32_t>& scans) {
    // Threads may deliver scans out of order, and a step back wraps modulo 2^32: scans 7, 9, 4
    // give 7, 2, 2^32 - 5, and adding the steps up again restores them.
    std::vector<uint32_t> steps(scans.size());
    uint32_t previous = 0;
    for (size_t r = 0; r < scans.size(); ++r) {
        steps[r] = scans[r] - previous;
        previous = scans[r];
    }
    return steps;
}

// Compares bit patterns, not values, so that the sign of a zero and the payload of a NaN count
// too. 0.5 survives the round trip through float, 0.1 does not, and a single such value keeps the
// whole block in doubles.
bool ExactAsFloat(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) {
        return std::bit_cast<uint64_t>(static_cast<double>(static_cast<float>(v))) == std::bit_cast<uint64_t>(v);
    });
}

}  // namespace

// Rounds down rather than towards zero, so tiles stay equally wide below 0: at width 0.5, m/z
// 100.75 is in tile 201 and -0.2 in tile -1, not in tile 0 with 0.2.
int64_t TileOf(double mz, double width) {
    return static_cast<int64_t>(std::floor(mz / width));
}

IndexWriter::IndexWriter(std::string path, const std::vector<data::Sample>& samples, FileIdentity identity,
                         double tileWidth, uint64_t batchBytes)
    : path_(std::move(path)),
      identity_(identity),
      tileWidth_(std::max(tileWidth, MinTileWidth)),
      batchBytes_(batchBytes) {
    // O_EXCL makes an existing file an error instead of overwriting it.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) throw IndexError("cannot create " + path_ + ": " + std::strerror(errno));
    for (const data::Sample& sample : samples) {
        std::vector<ScanRow> rows(sample.scans.size());
        for (size_t s = 0; s < rows.size(); ++s) {
            rows[s].rtSeconds = sample.scans[s].rtSeconds;
            rows[s].experiment = sample.scans[s].experiment;
        }
        scans_.push_back(std::move(rows));
        // One flag per scan, all 0 until Add accepts the scan; Finish looks for any 0 that is
        // left.
        added_.emplace_back(sample.scans.size(), 0);
    }
}

// Closes the descriptor only when Finish has not done so. An unfinished file stays on disk without
// its header.
IndexWriter::~IndexWriter() {
    if (fd_ >= 0) ::close(fd_);
}

// True as soon as Add has claimed the scan, which is before its points are in a tile or on disk.
// Positions out of range give false.
bool IndexWriter::Has(size_t sampleIndex, size_t scanPosition) const {
    std::lock_guard lock(mutex_);
    return sampleIndex < added_.size() && scanPosition < added_[sampleIndex].size() &&
           added_[sampleIndex][scanPosition];
}

std::string IndexWriter::Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

// Keeps the first reason and drops later ones, and frees the buffered points, since no index will
// come of them. It locks mutex_ itself, so a caller must not hold it.
void IndexWriter::Fail(std::string reason) {
    std::lock_guard lock(mutex_);
    if (failure_.empty()) failure_ = std::move(reason);
    for (Shard& shard : shards_) {
        std::lock_guard shardLock(shard.mutex);
        shard.tiles.clear();
    }
    batchBytesNow_ = 0;
}

// A spectrum's points cut into runs of one tile each, every run put into its tile's shard under that shard's
// lock alone, so that the threads decoding seldom wait for each other.
void IndexWriter::AddRuns(size_t sampleIndex, size_t scanPosition, const data::Spectrum& spectrum, size_t n) {
    struct Run {
        uint64_t key;
        size_t start, count;
        bool carries;
        double prefix;
    };
    std::vector<Run> runs;
    // The running sum the engine's prefix sums would hold before each point, carried across tiles.
    double running = 0;
    int64_t lastGroup = std::numeric_limits<int64_t>::min();
    // The inner loop moves k on, by at least the point that named the tile. At width 0.5, m/z
    // 100.1, 100.2, 100.7 with intensities 1, 2, 4 give a run of two points in tile 200 with
    // prefix 0 and a run of one in tile 201 with prefix 3. The points must be ascending, which Add
    // has checked, or a tile would get several runs from one scan.
    for (size_t k = 0; k < n;) {
        const int64_t tile = TileOf(spectrum.mz[k], tileWidth_);
        const bool carries = TileGroup(tile) != lastGroup;
        lastGroup = TileGroup(tile);
        // The mask keeps a negative tile's sign bits out of the sample number: tile -1 of sample 2
        // has the key 0x0002FFFFFFFFFFFF.
        Run run{(uint64_t(sampleIndex) << 48) | (static_cast<uint64_t>(tile) & TileBits), k, 0, carries, running};
        for (; k < n && TileOf(spectrum.mz[k], tileWidth_) == tile; ++k) running += spectrum.intensity[k];
        run.count = k - run.start;
        runs.push_back(run);
    }
    // Sorting the runs by shard first means each shard is locked at most once per spectrum. The
    // sample's part of the key is a multiple of 16, so the tile number alone picks the shard.
    std::array<std::vector<uint32_t>, ShardCount> byShard;
    for (uint32_t r = 0; r < runs.size(); ++r) byShard[runs[r].key % ShardCount].push_back(r);
    for (size_t shard = 0; shard < ShardCount; ++shard) {
        if (byShard[shard].empty()) continue;
        std::lock_guard lock(shards_[shard].mutex);
        for (uint32_t r : byShard[shard]) {
            const Run& run = runs[r];
            Tile& t = shards_[shard].tiles[run.key];
            t.scans.push_back(static_cast<uint32_t>(scanPosition));
            // Prefixes has entries for carrying runs only, so it can be shorter than counts; the
            // CarriesSum bit in counts tells which runs own one.
            if (run.carries) t.prefixes.push_back(run.prefix);
            t.counts.push_back(static_cast<uint32_t>(run.count) | (run.carries ? CarriesSum : 0));
            t.mz.insert(t.mz.end(), spectrum.mz.begin() + run.start, spectrum.mz.begin() + run.start + run.count);
            t.intensity.insert(t.intensity.end(), spectrum.intensity.begin() + run.start,
                               spectrum.intensity.begin() + run.start + run.count);
        }
    }
    // An estimate of the payload: 8 bytes each for m/z and intensity per point, and per run 4 for
    // the scan, 4 for the count and 8 for a prefix. 1000 points in 40 runs count as 16640.
    batchBytesNow_ += n * 16 + runs.size() * 16;
}

IndexWriter::Batch IndexWriter::TakeBatch() {
    Batch batch;
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        // A key belongs to one shard only, so merge meets no duplicates and moves every tile over
        // without copying its points.
        batch.merge(shard.tiles);
        shard.tiles.clear();
    }
    batchBytesNow_ = 0;
    return batch;
}

void IndexWriter::Add(size_t sampleIndex, size_t scanPosition, const data::Spectrum& spectrum) noexcept {
    try {
        if (sampleIndex >= scans_.size() || scanPosition >= scans_[sampleIndex].size())
            return Fail("scan " + std::to_string(scanPosition + 1) + " of sample " + std::to_string(sampleIndex + 1) +
                        " is not in the file's scan table");
        if (Has(sampleIndex, scanPosition)) return;
        const size_t n = std::min(spectrum.mz.size(), spectrum.intensity.size());
        for (size_t k = 0; k < n; ++k) {
            // The bound is tested in negated form so that a NaN, which fails every comparison, is
            // refused as well. Equal neighbours are allowed.
            const double mz = spectrum.mz[k];
            // The engine finds a window's points by binary search: they must be in order, and comparable.
            if (!(std::fabs(mz) <= MaxAbsMz) || (k > 0 && mz < spectrum.mz[k - 1]))
                return Fail("scan " + std::to_string(scanPosition + 1) + " has an m/z the index cannot order (" +
                            std::to_string(mz) + ")");
        }
        // One run may hold all n points, and its count shares a word with the CarriesSum bit, so n
        // has to stay below that bit.
        if (n >= CarriesSum) return Fail("a spectrum has too many points");
        ScanRow row = scans_[sampleIndex][scanPosition];
        row.points = static_cast<uint32_t>(n);
        row.total = std::accumulate(spectrum.intensity.begin(), spectrum.intensity.end(), 0.0);
        row.storedUnsorted = spectrum.storedUnsorted;

        {
            // Checking and setting the flag under one lock lets just one of two threads with the
            // same scan go on to AddRuns; otherwise its points would be stored twice.
            std::lock_guard lock(mutex_);
            if (!failure_.empty()) return;
            if (added_[sampleIndex][scanPosition]) return;  // given by two passes at once
            added_[sampleIndex][scanPosition] = 1;
            scans_[sampleIndex][scanPosition] = row;
        }
        AddRuns(sampleIndex, scanPosition, spectrum, n);
        if (batchBytesNow_ < batchBytes_) return;
        Batch full;
        {
            // Waiting here holds back the decoding threads while compression lags, which bounds
            // memory. The size is tested again afterwards because another thread may have taken
            // the batch meanwhile: of three threads that saw full buffers, the first empties them
            // and the others find the count reset and return.
            std::unique_lock lock(mutex_);
            flushed_.wait(lock, [&] { return flushing_ < MaxBatchesInFlight; });
            if (batchBytesNow_ < batchBytes_ || !failure_.empty()) return;
            full = TakeBatch();
            ++flushing_;
        }
        FlushBatch(full);
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("building the index failed");
    }
}

// The caller must have raised flushing_ already; it is lowered here once the tiles are written.
void IndexWriter::FlushBatch(Batch& batch) {
    std::vector<std::pair<uint64_t, const Tile*>> tiles;
    tiles.reserve(batch.size());
    for (const auto& [key, tile] : batch) tiles.emplace_back(key, &tile);
    // Compressing is most of a build's work: the batch's tiles are shared out to helpers, so that a batch
    // takes about as long as the decoding that filled it.
    std::atomic<size_t> next{0};
    std::mutex errorMutex;
    std::string error;
    auto compress = [&] {
        try {
            // The shared counter gives each tile to one thread. After an error it is set to the
            // end, so the others stop after the tile they are on.
            for (size_t i; (i = next.fetch_add(1)) < tiles.size();) {
                const auto sample = static_cast<uint32_t>(tiles[i].first >> 48);
                // The low 48 bits hold the tile number in two's complement: sign-extend them back.
                const int64_t number = static_cast<int64_t>(tiles[i].first << 16) >> 16;
                WriteBlock(sample, number, *tiles[i].second);
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(errorMutex);
            if (error.empty()) error = e.what();
            next = tiles.size();
        }
    };
    {
        std::vector<std::jthread> helpers;
        // One thread per 64 tiles, up to the usable cores, this thread included: 640 tiles on 8
        // cores want 8 threads, so 7 helpers, and fewer than 64 tiles need none.
        const size_t wanted = std::min<size_t>(util::UsableCores(), tiles.size() / 64 + 1);
        try {
            for (size_t h = 1; h < wanted; ++h) helpers.emplace_back(compress);
        } catch (const std::system_error&) {
            // Fewer helpers: this thread compresses what they would have.
        }
        compress();
    }
    // The helpers hold pointers into the batch; leaving the scope above has joined them, so it can
    // be emptied now.
    batch.clear();
    {
        std::lock_guard lock(mutex_);
        --flushing_;
    }
    flushed_.notify_all();
    if (!error.empty()) Fail(std::move(error));
}

// Encoding and compressing run without a lock; only placing the block in the file is serialized. A
// tile filled again after a flush gets a further block.
void IndexWriter::WriteBlock(uint32_t sample, int64_t tile, const Tile& points) {
    BlockEntry entry;
    entry.sample = sample;
    entry.tile = tile;
    entry.runs = static_cast<uint32_t>(points.scans.size());
    entry.points = static_cast<uint32_t>(points.mz.size());
    // The m/z ascend within each run only, so the ends of the array are not the block's limits.
    entry.minMz = points.mz.empty() ? 0 : *std::min_element(points.mz.begin(), points.mz.end());
    entry.maxMz = points.mz.empty() ? 0 : *std::max_element(points.mz.begin(), points.mz.end());
    const bool asFloat = ExactAsFloat(points.intensity);
    entry.flags = asFloat ? FloatIntensities : 0;

    std::vector<unsigned char> raw;
    raw.reserve(BlockRawSize(entry.runs, points.prefixes.size(), entry.points, entry.flags));
    // The order of these columns is the block's layout. No lengths are stored between them, so
    // changing the order or an element type changes the format.
    AppendShuffled(raw, ScanSteps(points.scans));
    AppendShuffled(raw, points.counts);
    AppendShuffled(raw, points.prefixes);
    AppendShuffled(raw, BitSteps(points.mz, points.counts));
    if (asFloat)
        AppendShuffled(raw, std::vector<float>(points.intensity.begin(), points.intensity.end()));
    else
        AppendShuffled(raw, points.intensity);
    if (raw.size() > std::numeric_limits<uint32_t>::max()) throw IndexError("a block of the index is too large");
    entry.raw = static_cast<uint32_t>(raw.size());
    const std::vector<unsigned char> stored = Compress(raw);
    entry.stored = static_cast<uint32_t>(stored.size());
    entry.hash = Hash(stored);

    // The offset, the write and the list entry belong under one lock, so blocks cannot overlap. If
    // the write throws, end_ stays put and the block is not listed.
    std::lock_guard lock(fileMutex_);
    entry.offset = end_;
    WriteAt(stored.data(), stored.size(), end_);
    end_ += stored.size();
    blocks_.push_back(entry);
}

void IndexWriter::WriteAt(const void* bytes, size_t size, uint64_t offset) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        // A write may take only part of the bytes: if 600 of 1000 go out, the loop continues with
        // 400 at offset + 600. A result of 0 sets no errno and is reported as a full disk.
        const ssize_t put = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw IndexError("writing " + path_ + " failed: " + std::strerror(put < 0 ? errno : ENOSPC));
        p += put;
        size -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
}

std::vector<unsigned char> IndexWriter::EncodeDirectory() {
    // Blocks in tile order: a window then reads them front to back, and a scan's runs in ascending m/z.
    std::sort(blocks_.begin(), blocks_.end(), [](const BlockEntry& a, const BlockEntry& b) {
        // A tile flushed in several batches has several blocks; the offset gives these a fixed
        // order.
        return std::tie(a.sample, a.tile, a.offset) < std::tie(b.sample, b.tile, b.offset);
    });
    std::vector<unsigned char> directory;
    auto append = [&](const void* bytes, size_t size) {
        const size_t at = directory.size();
        directory.resize(at + size);
        if (size > 0) std::memcpy(directory.data() + at, bytes, size);
    };
    const auto sampleCount = static_cast<uint32_t>(scans_.size());
    append(&sampleCount, 4);
    for (const std::vector<ScanRow>& rows : scans_) {
        const auto count = static_cast<uint32_t>(rows.size());
        append(&count, 4);
        for (const ScanRow& row : rows) {
            // Fields are appended one by one, 28 bytes a scan without padding, with the flag
            // widened to 4 bytes.
            const uint32_t unsorted = row.storedUnsorted ? 1 : 0;
            append(&row.rtSeconds, 8);
            append(&row.experiment, 4);
            append(&row.points, 4);
            append(&row.total, 8);
            append(&unsorted, 4);
        }
    }
    const auto blockCount = static_cast<uint64_t>(blocks_.size());
    append(&blockCount, 8);
    // The entries are copied as they lie in memory, so the layout of BlockEntry is part of the
    // file format.
    append(blocks_.data(), blocks_.size() * sizeof(BlockEntry));

    return directory;
}

void IndexWriter::Finish() {
    {
        std::unique_lock lock(mutex_);
        flushed_.wait(lock, [&] { return flushing_ == 0; });
        for (size_t sample = 0; sample < added_.size() && failure_.empty(); ++sample) {
            const auto missing = std::find(added_[sample].begin(), added_[sample].end(), 0);
            if (missing != added_[sample].end())
                failure_ = "scan " + std::to_string(missing - added_[sample].begin() + 1) + " of sample " +
                           std::to_string(sample + 1) + " was never given";
        }
        if (!failure_.empty()) throw IndexError(failure_);
        // Balances the decrement in FlushBatch, which would otherwise wrap the unsigned count
        // below 0.
        ++flushing_;
    }
    Batch rest = TakeBatch();
    FlushBatch(rest);
    if (std::string failure = Failure(); !failure.empty()) throw IndexError(failure);

    const std::vector<unsigned char> directory = EncodeDirectory();
    const std::vector<unsigned char> stored = Compress(directory);
    Header header;
    header.identity = identity_;
    header.tileWidth = tileWidth_;
    header.directoryOffset = end_;
    header.directoryStored = stored.size();
    header.directoryRaw = directory.size();
    header.directoryHash = Hash(stored);
    // Covers the bytes in front of headerHash, so all fields there must be set before this.
    header.headerHash = Hash({reinterpret_cast<const unsigned char*>(&header), offsetof(Header, headerHash)});
    WriteAt(stored.data(), stored.size(), end_);
    // The header goes in last, into the space kept free by starting end_ at sizeof(Header); a
    // build that stops earlier has none.
    WriteAt(&header, sizeof header, 0);
    if (::fsync(fd_) != 0) throw IndexError("writing " + path_ + " failed: " + std::strerror(errno));
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the same number again if close
    // reports an error.
    fd_ = -1;
    if (::close(fd) != 0) throw IndexError("writing " + path_ + " failed: " + std::strerror(errno));
}

}  // namespace halvorin::index
