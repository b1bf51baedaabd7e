#include "halvorin/xic/IndexedExtraction.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <span>
#include <vector>

#include "halvorin/index/IndexBuild.h"
#include "halvorin/index/IndexCache.h"
#include "halvorin/index/IndexReader.h"
#include "halvorin/xic/IndexNotices.h"
#include "halvorin/xic/WorkerPool.h"

namespace halvorin::xic {

namespace {

// Decoded blocks a worker keeps: windows come to it in ascending start, so neighbours reuse a tile.
constexpr size_t CachedBlocks = 16;

// Whether the index's scan table is the open file's: the same scans, times and experiments.
bool SameScans(const index::IndexReader& reader, const data::DataFile& file) {
    const std::vector<data::Sample>& samples = file.Samples();
    if (reader.Scans().size() != samples.size()) return false;
    for (size_t i = 0; i < samples.size(); ++i) {
        const std::vector<index::ScanRow>& rows = reader.Scans()[i];
        if (rows.size() != samples[i].scans.size()) return false;
        for (size_t s = 0; s < rows.size(); ++s)
            if (rows[s].rtSeconds != samples[i].scans[s].rtSeconds ||
                rows[s].experiment != samples[i].scans[s].experiment)
                return false;
    }
    return true;
}

// One window's sum per scan, as WindowSummer sums a spectrum: up to DirectSumPoints points directly in
// ascending m/z, above it as the difference of the spectrum's running sums at the window's ends. With
// Aggregation::Max, the highest point instead, chosen as std::max_element chooses it in ascending m/z.
class WindowAccumulator {
public:
    WindowAccumulator(size_t scans, Aggregation aggregation)
        : aggregation_(aggregation),
          count_(scans),
          direct_(scans),
          running_(scans),
          low_(scans),
          high_(scans),
          known_(scans) {}

    void Reset() {
        std::fill(count_.begin(), count_.end(), 0);
        std::fill(direct_.begin(), direct_.end(), 0.0);
        wide_ = false;
    }
    // The points first … last - 1 of a run of scan `s` lie in the window. Runs come in ascending m/z.
    void AddDirect(size_t s, std::span<const double> intensity, size_t first, size_t last) {
        if (aggregation_ == Aggregation::Max) {
            // The first point seeds it and a later one replaces it only when larger, so ties, -0 and NaN
            // fall as the decoding pass's std::max_element lets them.
            const bool seeded = count_[s] != 0;
            double highest = seeded ? direct_[s] : intensity[first];
            for (size_t k = seeded ? first : first + 1; k < last; ++k)
                if (highest < intensity[k]) highest = intensity[k];
            direct_[s] = highest;
            count_[s] += last - first;
            return;
        }
        double direct = direct_[s];
        for (size_t k = first; k < last; ++k) direct += intensity[k];
        direct_[s] = direct;
        count_[s] += last - first;
        wide_ = wide_ || count_[s] > DirectSumPoints;
    }
    // Only a sum over many points needs the running sums; a highest point never does.
    bool AnyWide() const { return wide_; }
    bool Wide(size_t s) const { return aggregation_ == Aggregation::Sum && count_[s] > DirectSumPoints; }

    // The running sums of the wide scans, from the first tile of the window's group on: a run that carries
    // the spectrum's sum before it restarts there, every point adds to it, and the window's ends take it.
    void StartRunning() { std::fill(known_.begin(), known_.end(), 0); }
    void Run(size_t s, bool carries, double prefix, std::span<const double> mz, std::span<const double> intensity,
             const MassWindow& window) {
        if (carries) {
            running_[s] = prefix;  // the same value a sum carried on from before would hold
            if (!known_[s]) known_[s] = 1;
        }
        if (!known_[s]) throw index::IndexError("a run of the index lacks the running sum before it");
        double running = running_[s];
        for (size_t k = 0; k < mz.size() && mz[k] <= window.endMz; ++k) {
            const bool inside = mz[k] >= window.startMz;
            if (inside && known_[s] == 1) {
                low_[s] = running;
                known_[s] = 2;
            }
            running += intensity[k];
            if (inside) high_[s] = running;
        }
        running_[s] = running;
    }

    void Write(std::vector<double>& xic) const {
        for (size_t s = 0; s < xic.size(); ++s)
            xic[s] = count_[s] == 0 ? 0 : !Wide(s) ? direct_[s] : high_[s] - low_[s];
    }

private:
    Aggregation aggregation_;
    std::vector<size_t> count_;
    std::vector<double> direct_, running_, low_, high_;
    std::vector<char> known_;  // 0: no running sum yet, 1: running, 2: the window's start taken
    bool wide_ = false;
};

// A worker's decoded blocks, by position in the directory.
class BlockCache {
public:
    explicit BlockCache(const index::IndexReader& reader) : reader_(reader) {}
    const index::DecodedBlock& Get(size_t position) {
        for (auto& [held, block] : held_)
            if (held == position) return block;
        if (held_.size() < CachedBlocks) held_.emplace_back();
        auto& slot = held_[next_++ % held_.size()];
        slot.first = SIZE_MAX;  // a read that fails leaves no stale block under this position
        reader_.Read(position, slot.second);
        slot.first = position;
        return slot.second;
    }

private:
    const index::IndexReader& reader_;
    std::vector<std::pair<size_t, index::DecodedBlock>> held_;
    size_t next_ = 0;
};

// Calls visit(s, block, run, first point) for each run of the blocks first … last - 1 whose scan is one of the
// pass's (s its offset there).
template <class Visit>
void ForEachRun(const index::IndexReader& reader, const std::vector<int32_t>& offsetOf, size_t first, size_t last,
                const MassWindow* window, BlockCache& blocks, Visit&& visit) {
    for (size_t b = first; b < last; ++b) {
        const index::BlockEntry& entry = reader.Blocks()[b];
        if (window && (entry.maxMz < window->startMz || entry.minMz > window->endMz)) continue;
        const index::DecodedBlock& block = blocks.Get(b);
        size_t k = 0;
        for (size_t r = 0; r < block.counts.size(); k += block.counts[r], ++r)
            if (const int32_t s = offsetOf[block.scans[r]]; s >= 0) visit(static_cast<size_t>(s), block, r, k);
    }
}

void ServeWindow(const index::IndexReader& reader, const ExtractionRequest& request,
                 const std::vector<int32_t>& offsetOf, const MassWindow& window, BlockCache& blocks,
                 WindowAccumulator& sums, std::vector<double>& xic) {
    sums.Reset();
    const auto [firstTile, lastTile] = reader.TilesOver(window.startMz, window.endMz);
    const auto [begin, end] = reader.BlocksOf(request.sampleIndex, firstTile, lastTile);
    ForEachRun(reader, offsetOf, begin, end, &window, blocks,
               [&](size_t s, const index::DecodedBlock& block, size_t r, size_t k) {
                   const auto mz = std::span(block.mz).subspan(k, block.counts[r]);
                   const auto first = std::lower_bound(mz.begin(), mz.end(), window.startMz) - mz.begin();
                   const auto last = std::upper_bound(mz.begin(), mz.end(), window.endMz) - mz.begin();
                   if (first < last)
                       sums.AddDirect(s, std::span(block.intensity).subspan(k, mz.size()), size_t(first), size_t(last));
               });
    if (sums.AnyWide()) {
        // The running sums start at the first tile of the window's group, where every scan's carry one.
        const int64_t groupStart = firstTile == std::numeric_limits<int64_t>::min()
                                       ? firstTile
                                       : index::TileGroup(firstTile) << index::TileGroupBits;
        const auto [from, to] = reader.BlocksOf(request.sampleIndex, groupStart, lastTile);
        sums.StartRunning();
        ForEachRun(reader, offsetOf, from, to, nullptr, blocks,
                   [&](size_t s, const index::DecodedBlock& block, size_t r, size_t k) {
                       if (sums.Wide(s))
                           sums.Run(s, block.carries[r], block.prefixes[r],
                                    std::span(block.mz).subspan(k, block.counts[r]),
                                    std::span(block.intensity).subspan(k, block.counts[r]), window);
                   });
    }
    sums.Write(xic);
}

ExtractionResult Serve(const index::IndexReader& reader, const ExtractionRequest& request,
                       const std::function<bool(size_t, size_t)>& poll) {
    const size_t scanCount = request.scanPositions.size();
    const size_t windowCount = request.windows.size();
    ExtractionResult result = PrepareResult(request);
    if (windowCount == 0 || scanCount == 0) return result;
    const std::vector<index::ScanRow>& rows = reader.Scans()[request.sampleIndex];
    std::vector<int32_t> offsetOf(rows.size(), -1);
    for (size_t s = 0; s < scanCount; ++s) offsetOf.at(request.scanPositions[s]) = static_cast<int32_t>(s);
    if (request.sumScans) {
        result.scanSums.resize(scanCount);
        for (size_t s = 0; s < scanCount; ++s) {
            const index::ScanRow& row = rows[request.scanPositions[s]];
            result.scanSums[s] = row.total;
            if (row.storedUnsorted) result.unsortedScans.push_back(s);
        }
    }

    std::vector<uint32_t> byStart(windowCount);
    std::iota(byStart.begin(), byStart.end(), 0u);
    std::stable_sort(byStart.begin(), byStart.end(),
                     [&](uint32_t a, uint32_t b) { return request.windows[a].startMz < request.windows[b].startMz; });
    const size_t workers = std::clamp<size_t>(request.threads, 1, windowCount);
    std::atomic<size_t> nextWorker{0}, windowsDone{0};
    RunWorkers(
        workers,
        [&](const std::stop_token& stop) {
            const size_t part = nextWorker.fetch_add(1);
            BlockCache blocks(reader);
            WindowAccumulator sums(scanCount, request.aggregation);
            for (size_t i = windowCount * part / workers; i < windowCount * (part + 1) / workers; ++i) {
                if (stop.stop_requested()) return;
                const uint32_t w = byStart[i];
                ServeWindow(reader, request, offsetOf, request.windows[w], blocks, sums, result.intensities[w]);
                windowsDone.fetch_add(1, std::memory_order_relaxed);
            }
        },
        [&] { return poll(windowsDone.load(std::memory_order_relaxed) * scanCount / windowCount, scanCount); });
    return result;
}

// The builds of `run --index` under way in this process, by the open file they index.
struct PendingBuilds {
    std::mutex mutex;
    std::map<const data::DataFile*, std::shared_ptr<index::IndexBuild>> builds;
};
PendingBuilds& Pending() {
    static PendingBuilds pending;
    return pending;
}

class RunIndexBuildOnFile : public RunIndexBuild {
public:
    RunIndexBuildOnFile(std::shared_ptr<const data::DataFile> file, index::Placement where)
        : file_(std::move(file)), build_(std::make_shared<index::IndexBuild>(*file_, where)) {
        std::lock_guard lock(Pending().mutex);
        Pending().builds[file_.get()] = build_;
    }
    ~RunIndexBuildOnFile() override { Withdraw(); }

    std::string Finish(unsigned threads, const std::function<bool()>& keepGoing) override {
        Withdraw();
        // What no pass decoded, decoded once now.
        std::vector<std::pair<size_t, size_t>> missing;
        for (size_t sample = 0; sample < file_->Samples().size(); ++sample)
            for (size_t s = 0; s < file_->Samples()[sample].scans.size(); ++s)
                if (!build_->Writer().Has(sample, s)) missing.emplace_back(sample, s);
        std::atomic<size_t> next{0};
        RunWorkers(
            std::clamp<size_t>(threads, 1, std::max<size_t>(missing.size(), 1)),
            [&](const std::stop_token& stop) {
                data::Spectrum spectrum;
                for (size_t i; !stop.stop_requested() && (i = next.fetch_add(1)) < missing.size();) {
                    file_->ReadSpectrum(missing[i].first, missing[i].second, spectrum);
                    build_->Writer().Add(missing[i].first, missing[i].second, spectrum);
                }
            },
            keepGoing);
        return build_->Publish();
    }

private:
    void Withdraw() {
        std::lock_guard lock(Pending().mutex);
        Pending().builds.erase(file_.get());
    }
    std::shared_ptr<const data::DataFile> file_;
    // Shared with the feeds of passes still running, which then add to a build that has ended.
    std::shared_ptr<index::IndexBuild> build_;
};

}  // namespace

std::optional<ExtractionResult> ExtractFromIndex(const ExtractionRequest& request,
                                                 const std::function<bool(size_t, size_t)>& poll) {
    const data::DataFile& file = *request.file;
    const index::Found found = index::FindIndex(file.Path());
    auto fallBack = [&](const std::string& why) -> std::optional<ExtractionResult> {
        NoteIndexOnce("note: " + why + "; decoding the file instead");
        return std::nullopt;
    };
    if (!found.reader) return found.why.empty() ? std::nullopt : fallBack(found.why);
    if (!SameScans(*found.reader, file))
        return fallBack("the index of " + file.Name() + " does not hold the file's scans");
    try {
        return Serve(*found.reader, request, poll);
    } catch (const index::IndexError& e) {
        return fallBack("the index of " + file.Name() + " cannot be used: " + e.what());
    }
}

std::function<void(size_t, size_t, const data::Spectrum&)> IndexFeedFor(const data::DataFile& file) {
    std::lock_guard lock(Pending().mutex);
    const auto pending = Pending().builds.find(&file);
    if (pending == Pending().builds.end()) return {};
    return [build = pending->second](size_t sample, size_t scan, const data::Spectrum& spectrum) {
        build->Writer().Add(sample, scan, spectrum);
    };
}

std::unique_ptr<RunIndexBuild> RunIndexBuild::Start(const std::string& path, bool beside, std::string& why) {
    try {
        const index::Found found = index::FindIndex(path);
        if (found.reader) {
            why = "the index of " + data::FileName(path) + " is up to date";
            return nullptr;
        }
        return std::make_unique<RunIndexBuildOnFile>(data::OpenDataFile(path),
                                                     beside ? index::Placement::Beside : index::Placement::Cache);
    } catch (const std::exception& e) {
        why = std::string("the index of ") + data::FileName(path) + " is not built: " + e.what();
        return nullptr;
    }
}

}  // namespace halvorin::xic
