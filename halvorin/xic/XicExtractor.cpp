#include "halvorin/xic/XicExtractor.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <numeric>
#include <stop_token>
#include <system_error>
#include <thread>

#include "halvorin/objects/MemoryBudget.h"
#include "halvorin/xic/IndexedExtraction.h"
#include "halvorin/xic/WorkerPool.h"

namespace halvorin::xic {

namespace {

// Scans a worker takes at a time: small enough to balance, large enough to keep the counter cold.
constexpr size_t BlockScans = 16;

// A thousand XICs of a long run are tens of megabytes to fault in and zero: the workers' threads share
// that too, or it would cost as much as the whole pass on all cores.
void AllocateRows(std::vector<std::vector<double>>& rows, size_t rowCount, size_t rowLength, unsigned threads) {
    rows.resize(rowCount);
    const size_t helpers = std::min<size_t>(std::max(1u, threads), rowCount * rowLength / (1 << 18) + 1) - 1;
    auto fill = [&](size_t part, size_t parts) {
        for (size_t r = rowCount * part / parts; r < rowCount * (part + 1) / parts; ++r) rows[r].assign(rowLength, 0.0);
    };
    std::vector<std::jthread> workers;
    try {
        for (size_t t = 0; t < helpers; ++t) workers.emplace_back(fill, t + 1, helpers + 1);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the rows those would have filled are filled below.
    }
    fill(0, helpers + 1);
    workers.clear();  // joins
    for (auto& row : rows)
        if (row.size() != rowLength) row.assign(rowLength, 0.0);
}

}  // namespace

WindowSummer::WindowSummer(std::span<const MassWindow> windows, Aggregation aggregation)
    : windows_(windows.begin(), windows.end()),
      aggregation_(aggregation),
      byStart_(windows.size()),
      byEnd_(windows.size()),
      first_(windows.size()),
      last_(windows.size()) {
    std::iota(byStart_.begin(), byStart_.end(), 0u);
    std::iota(byEnd_.begin(), byEnd_.end(), 0u);
    std::stable_sort(byStart_.begin(), byStart_.end(),
                     [&](uint32_t a, uint32_t b) { return windows_[a].startMz < windows_[b].startMz; });
    std::stable_sort(byEnd_.begin(), byEnd_.end(),
                     [&](uint32_t a, uint32_t b) { return windows_[a].endMz < windows_[b].endMz; });
    for (uint32_t w : byStart_) sortedStarts_.push_back(windows_[w].startMz);
    for (uint32_t w : byEnd_) sortedEnds_.push_back(windows_[w].endMz);
}

void WindowSummer::LocateByMerge(const std::vector<double>& mz) {
    // Starts and ends each rise along their sorted orders, so one forward sweep over m/z finds them all.
    const size_t n = mz.size();
    size_t p = 0;
    for (size_t j = 0; j < sortedStarts_.size(); ++j) {
        while (p < n && mz[p] < sortedStarts_[j]) ++p;
        first_[byStart_[j]] = p;
    }
    p = 0;
    for (size_t j = 0; j < sortedEnds_.size(); ++j) {
        while (p < n && mz[p] <= sortedEnds_[j]) ++p;
        last_[byEnd_[j]] = p;
    }
}

void WindowSummer::LocateBySearch(const std::vector<double>& mz) {
    for (size_t w = 0; w < windows_.size(); ++w) {
        first_[w] = static_cast<size_t>(std::lower_bound(mz.begin(), mz.end(), windows_[w].startMz) - mz.begin());
        last_[w] = static_cast<size_t>(std::upper_bound(mz.begin(), mz.end(), windows_[w].endMz) - mz.begin());
    }
}

void WindowSummer::Sum(const data::Spectrum& spectrum, std::span<double> out) {
    const std::vector<double>& mz = spectrum.mz;
    const std::vector<double>& intensity = spectrum.intensity;
    const size_t n = std::min(mz.size(), intensity.size());
    // Few windows on a long spectrum: binary search, O(W log n); otherwise the sweep, O(n + W).
    const size_t searchCost = windows_.size() * 2 * static_cast<size_t>(std::bit_width(n));
    if (searchCost < n)
        LocateBySearch(mz);
    else
        LocateByMerge(mz);

    prefixReady_ = false;
    for (size_t w = 0; w < windows_.size(); ++w) {
        const size_t lo = first_[w];
        const size_t hi = std::min(last_[w], n);
        if (hi <= lo) {
            out[w] = 0;
        } else if (aggregation_ == Aggregation::Max) {
            out[w] = *std::max_element(intensity.begin() + static_cast<std::ptrdiff_t>(lo),
                                       intensity.begin() + static_cast<std::ptrdiff_t>(hi));
        } else if (hi - lo <= DirectSumPoints) {
            double sum = 0;
            for (size_t k = lo; k < hi; ++k) sum += intensity[k];
            out[w] = sum;
        } else {
            if (!prefixReady_) {
                prefix_.resize(n + 1);
                prefix_[0] = 0;
                for (size_t k = 0; k < n; ++k) prefix_[k + 1] = prefix_[k] + intensity[k];
                prefixReady_ = true;
            }
            out[w] = prefix_[hi] - prefix_[lo];
        }
    }
}

double WindowSummer::Total(const data::Spectrum& spectrum) const {
    const std::vector<double>& intensity = spectrum.intensity;
    // prefix_ adds from 0 in the same order and type as the plain sum, so its last value is that sum.
    if (prefixReady_ && prefix_.size() == intensity.size() + 1) return prefix_.back();
    return std::accumulate(intensity.begin(), intensity.end(), 0.0);
}

ExtractionResult PrepareResult(const ExtractionRequest& request) {
    const size_t scanCount = request.scanPositions.size();
    const size_t windowCount = request.windows.size();
    const data::Sample& sample = request.file->Samples().at(request.sampleIndex);
    ExtractionResult result;
    result.timesMinutes.reserve(scanCount);
    for (size_t position : request.scanPositions)
        result.timesMinutes.push_back(sample.scans.at(position).rtSeconds / 60);
    if (windowCount == 0 || scanCount == 0) {
        result.intensities.assign(windowCount, std::vector<double>(scanCount, 0.0));
        return result;
    }
    // The rows become the XICs' own values, which the traces then share: a run's traces cost this much.
    objects::ReserveMemory(uint64_t(windowCount) * scanCount * sizeof(double),
                           std::to_string(windowCount) + " XICs of " + std::to_string(scanCount) + " scans");
    AllocateRows(result.intensities, windowCount, scanCount, request.threads);
    return result;
}

size_t WorkerCount(const ExtractionRequest& request, size_t scanCount) {
    return std::clamp<size_t>(request.threads, 1, (scanCount + BlockScans - 1) / BlockScans);
}

namespace {

// One worker's share of the pass: blocks of scans taken from `nextBlock`, each spectrum decoded once and
// summed into every window.
class ScanSweep {
public:
    ScanSweep(const ExtractionRequest& request, ExtractionResult& result, std::vector<char>& unsorted)
        : request_(request),
          result_(result),
          unsorted_(unsorted),
          summer_(request.windows, request.aggregation),
          rows_(BlockScans * request.windows.size()) {}

    void Run(std::atomic<size_t>& nextBlock, std::atomic<size_t>& scansDone, const std::stop_token& stop) {
        const size_t scanCount = request_.scanPositions.size();
        for (;;) {
            const size_t begin = nextBlock.fetch_add(1, std::memory_order_relaxed) * BlockScans;
            if (begin >= scanCount) return;
            const size_t end = std::min(begin + BlockScans, scanCount);
            for (size_t s = begin; s < end; ++s) {
                if (stop.stop_requested()) return;
                SumScan(s, std::span(rows_).subspan((s - begin) * request_.windows.size(), request_.windows.size()));
            }
            HandOver(begin, end);
            scansDone.fetch_add(end - begin, std::memory_order_relaxed);
        }
    }

private:
    void SumScan(size_t s, std::span<double> sums) {
        const size_t position = request_.scanPositions[s];
        request_.file->ReadSpectrum(request_.sampleIndex, position, spectrum_);
        if (request_.decoded) request_.decoded(request_.sampleIndex, position, spectrum_);
        summer_.Sum(spectrum_, sums);
        if (request_.sumScans) {
            result_.scanSums[s] = summer_.Total(spectrum_);
            unsorted_[s] = spectrum_.storedUnsorted;
        }
    }
    // One row of sums per scan of the block, handed to the XICs a block at a time: each XIC then takes a few
    // adjacent values at once instead of one scattered write per scan.
    void HandOver(size_t begin, size_t end) {
        const size_t windowCount = request_.windows.size();
        for (size_t w = 0; w < windowCount; ++w) {
            double* xic = result_.intensities[w].data();
            for (size_t s = begin; s < end; ++s) xic[s] = rows_[(s - begin) * windowCount + w];
        }
    }

    const ExtractionRequest& request_;
    ExtractionResult& result_;
    std::vector<char>& unsorted_;
    WindowSummer summer_;
    data::Spectrum spectrum_;
    std::vector<double> rows_;
};

}  // namespace

ExtractionResult Extract(const ExtractionRequest& request, const std::function<bool(size_t, size_t)>& poll) {
    const size_t scanCount = request.scanPositions.size();
    ExtractionResult result = PrepareResult(request);
    if (request.windows.empty() || scanCount == 0) return result;
    std::vector<char> unsorted;  // char, not bool: the workers write neighbouring scans at once
    if (request.sumScans) {
        result.scanSums.assign(scanCount, 0.0);
        unsorted.assign(scanCount, 0);
    }
    std::atomic<size_t> nextBlock{0};
    std::atomic<size_t> scansDone{0};
    RunWorkers(
        WorkerCount(request, scanCount),
        [&](const std::stop_token& stop) { ScanSweep(request, result, unsorted).Run(nextBlock, scansDone, stop); },
        [&] { return poll(scansDone.load(std::memory_order_relaxed), scanCount); });
    for (size_t s = 0; s < unsorted.size(); ++s)
        if (unsorted[s]) result.unsortedScans.push_back(s);
    return result;
}

ExtractionResult ExtractPreferringIndex(ExtractionRequest& request, const std::function<bool(size_t, size_t)>& poll) {
    if (std::optional<ExtractionResult> served = ExtractFromIndex(request, poll)) return std::move(*served);
    request.decoded = IndexFeedFor(*request.file);
    return Extract(request, poll);
}

}  // namespace halvorin::xic
