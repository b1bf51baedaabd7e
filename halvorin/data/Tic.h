#pragma once
// The total ion chromatogram of a sample's scans.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "halvorin/data/DataFile.h"

namespace halvorin::data {

// The TIC of one experiment of a sample, or of all its scans, as the open file keeps it. The times come from
// the scan table at once. The intensities are the file's stored TIC when that has exactly these scans (same
// count, same times); otherwise each scan's summed intensities, made the first time they are asked for: from
// the sums a pass that decoded these spectra anyway handed in, else by decoding the intensity arrays alone on
// all cores. Either way they are the sums IntensitySum gives, so the TIC does not depend on who made them.
// Thread-safe.
class LazyTic {
public:
    using Values = std::shared_ptr<const std::vector<double>>;

    // Summed when first asked for.
    LazyTic(const Sample& sample, size_t sampleIndex, std::vector<size_t> positions);
    // Known at once (a stored TIC).
    explicit LazyTic(const Chromatogram& stored);

    const Values& Times() const noexcept { return times_; }
    // Positions in Sample::scans, in the order of the TIC's points.
    const std::vector<size_t>& Positions() const noexcept { return positions_; }

    // The intensities, made on the first call from `file` (the one that keeps this TIC); later calls return
    // the same array. A spectrum that cannot be read throws DataError, on this call and on every later one.
    Values Intensities(const DataFile& file) const;
    // True while nothing has made or handed in the intensities: a pass over Positions() may then sum them.
    bool Wanted() const;
    // The summed intensities of Positions(), in order, from a pass that decoded those spectra. `unknown` lists
    // the offsets it has no sum for (a spectrum stored out of m/z order: summed in the file's order it may
    // differ in the last bit); those alone are decoded again. Ignored once the intensities are known, or when
    // the count is not that of Positions().
    void Supply(std::vector<double> sums, std::vector<size_t> unknown) const;

private:
    struct HandedIn {
        std::vector<double> sums;
        std::vector<size_t> unknown;
    };

    size_t sampleIndex_ = 0;
    std::vector<size_t> positions_;
    Values times_;
    mutable std::mutex sweepMutex_;  // one sweep at a time; a second reader waits for its result
    mutable std::mutex mutex_;       // the members below
    mutable Values intensities_;
    mutable std::exception_ptr failure_;
    mutable std::optional<HandedIn> handedIn_;
};

// The kept TIC of experiment `experiment` (a number from 1) of sample `sampleIndex` (from 0), or of all the
// sample's scans for -1, in ascending time; made on the first call and kept with the open file. Throws
// DataError for a sample or experiment the file does not have.
std::shared_ptr<const LazyTic> TicOf(const DataFile& file, size_t sampleIndex, int32_t experiment);
// That TIC when the file keeps it and it still wants its intensities, else null; never makes one.
std::shared_ptr<const LazyTic> WantedTic(const DataFile& file, size_t sampleIndex, int32_t experiment);

// TicOf with its intensities, as a copy. Throws DataError as TicOf does, or for a spectrum that cannot be read.
Chromatogram TotalIonChromatogram(const DataFile& file, size_t sampleIndex, int32_t experiment);

// The summed TIC of the given scan positions, always from the spectra; on `threads` workers (0: one per
// core).
Chromatogram SumTotalIonChromatogram(const DataFile& file, size_t sampleIndex, const std::vector<size_t>& positions,
                                     unsigned threads = 0);

}  // namespace halvorin::data
