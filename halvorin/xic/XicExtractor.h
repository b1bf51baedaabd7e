#pragma once
// The pure core of the XIC engine: one pass over a sample's scans that sums every mass window of every
// scan together. No host objects and no message queue here; the engine object wraps it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "halvorin/data/DataFile.h"

namespace halvorin::xic {

// Up to this many points a window is summed directly: exact, and cheaper than building prefix sums. Above
// it, a window's sum is the difference of the spectrum's running sums at its ends, which any other way of
// extracting (the XIC index) must reproduce to give the same bits.
inline constexpr size_t DirectSumPoints = 32;

// A window in amu, both bounds inclusive. A window whose start lies above its end holds no point.
struct MassWindow {
    double startMz = 0;
    double endMz = 0;
};

// What a window's point of a scan is: the sum of its intensities (the component's XICs), or the highest.
enum class Aggregation { Sum, Max };

// Sums the intensities inside each window for one spectrum at a time. It keeps its scratch buffers, so
// one summer per thread serves every scan without allocating.
class WindowSummer {
public:
    explicit WindowSummer(std::span<const MassWindow> windows, Aggregation aggregation = Aggregation::Sum);
    // out[i] = sum of the intensities whose m/z lies in windows[i]. Narrow windows are summed point by
    // point in ascending m/z, wide ones through prefix sums; either way the value depends only on the
    // spectrum and the window, never on which thread or in which order scans are processed. With
    // Aggregation::Max, out[i] is the highest intensity in windows[i] instead (0 when it holds no point).
    void Sum(const data::Spectrum& spectrum, std::span<double> out);
    // The sum of all the spectrum's intensities in their order, as a TIC sums them; after Sum on the same
    // spectrum it reuses the prefix sums when Sum built them.
    double Total(const data::Spectrum& spectrum) const;

private:
    void LocateByMerge(const std::vector<double>& mz);
    void LocateBySearch(const std::vector<double>& mz);

    std::vector<MassWindow> windows_;
    Aggregation aggregation_;
    std::vector<uint32_t> byStart_;  // window positions in ascending start
    std::vector<uint32_t> byEnd_;    // window positions in ascending end
    std::vector<double> sortedStarts_;
    std::vector<double> sortedEnds_;
    std::vector<size_t> first_;    // per window: first point with m/z >= start
    std::vector<size_t> last_;     // per window: one past the last point with m/z <= end
    std::vector<size_t> located_;  // merge positions, in sorted window order
    std::vector<double> prefix_;   // prefix_[k] = sum of intensity[0..k)
    bool prefixReady_ = false;     // prefix_ is that of the last spectrum summed
};

struct ExtractionRequest {
    const data::DataFile* file = nullptr;  // not owned; must outlive Extract
    size_t sampleIndex = 0;
    std::vector<size_t> scanPositions;  // positions in Sample::scans, in the order of the XIC points
    std::vector<MassWindow> windows;
    Aggregation aggregation = Aggregation::Sum;
    unsigned threads = 1;
    // Also sum each scan's intensities, for a TIC of these scans that waits for them (the pass decodes every
    // spectrum anyway).
    bool sumScans = false;
    // When set, given each spectrum the pass decodes (from its worker threads, at once): a pass that decodes
    // every spectrum anyway may feed something else that needs them, such as an index being built.
    std::function<void(size_t sampleIndex, size_t scanPosition, const data::Spectrum&)> decoded;
};

struct ExtractionResult {
    std::vector<double> timesMinutes;              // one per scan
    std::vector<std::vector<double>> intensities;  // [window][scan], counts
    // With sumScans, when there were windows: each scan's summed intensities, and the scans (offsets in
    // scanPositions) whose spectrum was stored out of m/z order, whose sums are not the TIC's.
    std::vector<double> scanSums;
    std::vector<size_t> unsortedScans;
};

// The pass stopped because its caller asked it to.
class ExtractionStopped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs the pass on `request.threads` workers that share the scans out in small blocks, each with one
// spectrum buffer. The calling thread waits and calls `poll(scansDone, scanCount)` every few milliseconds;
// when poll returns false the workers stop at their next scan and ExtractionStopped is thrown. The first
// failure of a worker (a data::DataError, for instance) stops the others and is rethrown once all have
// ended.
ExtractionResult Extract(const ExtractionRequest& request, const std::function<bool(size_t, size_t)>& poll);

// The pass served from the file's valid XIC index when it has one, else Extract (feeding an index being
// built for the file, IndexFeedFor). The same bits either way: every client of the engine extracts so.
ExtractionResult ExtractPreferringIndex(ExtractionRequest& request, const std::function<bool(size_t, size_t)>& poll);

// For every way of extracting: the result with each scan's time and a row of zeros per window, the rows'
// memory reserved first (objects::ReserveMemory). With no window or no scan the result is already final.
ExtractionResult PrepareResult(const ExtractionRequest& request);
// Workers for a pass over `scanCount` scans: no more than blocks to share.
size_t WorkerCount(const ExtractionRequest& request, size_t scanCount);

}  // namespace halvorin::xic
