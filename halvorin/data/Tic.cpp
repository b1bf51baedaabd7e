/*
 * Gives each scan's summed intensity against its time, worked out on first demand and cached in
 * the file per sample and experiment. TicOf finds or creates the cached entry without decoding;
 * the first Intensities call fills it from the scans, from sums handed in, or from both, and keeps
 * the result or the data error it met. Code that has the sums already can get an unfilled entry
 * from WantedTic and pass them to Supply. The state lock is taken last, after the sweep lock or
 * the cache lock.
 */
#include "halvorin/data/Tic.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>

#include "halvorin/data/ParallelChunks.h"
#include "halvorin/util/Cores.h"

namespace halvorin::data {
namespace {

// Scan times in a stored TIC may have been written as 32-bit floats; scans are never this close.
constexpr double kTimeToleranceMinutes = 1e-5;

// Requires one stored point per position and each time within the tolerance, so that points can be
// paired by index. A scan at 90 s is 1.5 min: a stored 1.500005 passes and 1.50002 does not. The
// intensities themselves are not compared.
bool StoredTicMatches(const Chromatogram& tic, const Sample& sample, const std::vector<size_t>& positions) {
    if (tic.timesMinutes.size() != positions.size() || tic.intensities.size() != positions.size()) return false;
    for (size_t i = 0; i < positions.size(); ++i)
        if (std::abs(tic.timesMinutes[i] - sample.scans[positions[i]].rtSeconds / 60) > kTimeToleranceMinutes)
            return false;
    return true;
}

std::vector<double> ScanTimesMinutes(const Sample& sample, const std::vector<size_t>& positions) {
    std::vector<double> times(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) times[i] = sample.scans.at(positions[i]).rtSeconds / 60;
    return times;
}

// sums[i] = IntensitySum of positions[i], on `threads` workers (0: one per core).
std::vector<double> SumIntensities(const DataFile& file, size_t sampleIndex, const std::vector<size_t>& positions,
                                   unsigned threads) {
    std::vector<double> sums(positions.size());
    if (threads == 0) threads = util::UsableCores();
    // At most one thread per 8 scans and at least one: 40 scans on 16 cores use 5, and 5 scans
    // stay on the calling thread.
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, positions.size() / 8)));
    // The lowest failing chunk's error is kept: the report names the first damaged scan.
    ForEachChunk(positions.size(), 16, threads, [&] {
        return [&, spectrum = Spectrum()](size_t begin, size_t end) mutable {
            for (size_t i = begin; i < end; ++i) sums[i] = file.IntensitySum(sampleIndex, positions[i], spectrum);
        };
    });
    return sums;
}

}  // namespace

// times_ is built from the member positions_, because the parameter has been moved from by then.
// Members are initialised in declaration order, so positions_ must stay declared before times_.
LazyTic::LazyTic(const Sample& sample, size_t sampleIndex, std::vector<size_t> positions)
    : sampleIndex_(sampleIndex),
      positions_(std::move(positions)),
      times_(std::make_shared<const std::vector<double>>(ScanTimesMinutes(sample, positions_))) {}

LazyTic::LazyTic(const Chromatogram& stored)
    : times_(std::make_shared<const std::vector<double>>(stored.timesMinutes)),
      intensities_(std::make_shared<const std::vector<double>>(stored.intensities)) {}

// mutex_ guards the state and is held only briefly, while sweepMutex_ covers the decoding, so
// Wanted and Supply do not wait for a sweep. Callers that arrive during one queue on sweepMutex_
// and then find the result ready.
LazyTic::Values LazyTic::Intensities(const DataFile& file) const {
    auto known = [&]() -> Values {
        if (failure_) std::rethrow_exception(failure_);
        return intensities_;
    };
    {
        std::lock_guard lock(mutex_);
        if (Values values = known()) return values;
    }
    std::lock_guard sweep(sweepMutex_);
    std::optional<HandedIn> handedIn;
    {
        std::lock_guard lock(mutex_);
        if (Values values = known()) return values;  // made while this caller waited
        handedIn.swap(handedIn_);
    }
    std::vector<double> sums;
    try {
        if (handedIn) {
            sums = std::move(handedIn->sums);
            // unknown holds offsets into positions_, not scan positions. With positions_ 10 to 15
            // and unknown {2, 5}, scans 12 and 15 are decoded and decoded[1] goes back to sums[5].
            std::vector<size_t> missing;
            for (size_t offset : handedIn->unknown) missing.push_back(positions_[offset]);
            const std::vector<double> decoded = SumIntensities(file, sampleIndex_, missing, 0);
            for (size_t i = 0; i < decoded.size(); ++i) sums[handedIn->unknown[i]] = decoded[i];
        } else {
            sums = SumIntensities(file, sampleIndex_, positions_, 0);
        }
    } catch (const DataError&) {
        // The open file does not change: asking again would only decode up to the damage again. Anything else
        // (out of memory) leaves the TIC to be summed afresh by the next caller.
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
        throw;
    }
    std::lock_guard lock(mutex_);
    intensities_ = std::make_shared<const std::vector<double>>(std::move(sums));
    return intensities_;
}

bool LazyTic::Wanted() const {
    std::lock_guard lock(mutex_);
    return !intensities_ && !failure_ && !handedIn_;
}

// Expects one sum per position, with unknown listing the offsets still to be decoded. Input that
// does not fit is dropped, which costs only a full sweep later. The state is tested again because
// it may have changed since Wanted, and the first sums handed in win.
void LazyTic::Supply(std::vector<double> sums, std::vector<size_t> unknown) const {
    if (sums.size() != positions_.size()) return;
    for (size_t offset : unknown)
        if (offset >= sums.size()) return;
    std::lock_guard lock(mutex_);
    if (intensities_ || failure_ || handedIn_) return;
    handedIn_ = HandedIn{std::move(sums), std::move(unknown)};
}

std::shared_ptr<const LazyTic> TicOf(const DataFile& file, size_t sampleIndex, int32_t experiment) {
    const auto& samples = file.Samples();
    if (sampleIndex >= samples.size())
        throw DataError(file.Path(), "no sample " + std::to_string(sampleIndex + 1) + " (the file has " +
                                         std::to_string(samples.size()) + ")");
    const Sample& sample = samples[sampleIndex];
    if (experiment != -1 && (experiment < 1 || static_cast<size_t>(experiment) > sample.experiments.size()))
        throw DataError(file.Path(), "sample " + std::to_string(sampleIndex + 1) + " has no experiment " +
                                         std::to_string(experiment) + " (it has " +
                                         std::to_string(sample.experiments.size()) + ")");
    auto& cache = file.Derived();
    // Held from lookup to insertion, so callers asking at once for the same key share one LazyTic
    // and its sweep. Only scan times are worked out under it, never intensities.
    std::lock_guard lock(cache.mutex);
    const auto key = std::make_pair(sampleIndex, experiment);
    if (auto it = cache.tics.find(key); it != cache.tics.end()) return it->second;
    std::vector<size_t> positions;
    if (experiment == -1) {
        positions.resize(sample.scans.size());
        std::iota(positions.begin(), positions.end(), size_t{0});
        std::stable_sort(positions.begin(), positions.end(),
                         [&](size_t a, size_t b) { return sample.scans[a].rtSeconds < sample.scans[b].rtSeconds; });
    } else {
        positions = sample.experiments[static_cast<size_t>(experiment - 1)].scans;
    }
    auto tic = sample.storedTic && StoredTicMatches(*sample.storedTic, sample, positions)
                   ? std::make_shared<const LazyTic>(*sample.storedTic)
                   : std::make_shared<const LazyTic>(sample, sampleIndex, std::move(positions));
    cache.tics.emplace(key, tic);
    return tic;
}

// Never creates an entry, so nothing is offered unless TicOf was asked for this TIC first.
std::shared_ptr<const LazyTic> WantedTic(const DataFile& file, size_t sampleIndex, int32_t experiment) {
    auto& cache = file.Derived();
    std::lock_guard lock(cache.mutex);
    const auto it = cache.tics.find({sampleIndex, experiment});
    return it != cache.tics.end() && it->second->Wanted() ? it->second : nullptr;
}

Chromatogram TotalIonChromatogram(const DataFile& file, size_t sampleIndex, int32_t experiment) {
    const std::shared_ptr<const LazyTic> tic = TicOf(file, sampleIndex, experiment);
    const LazyTic::Values intensities = tic->Intensities(file);
    return {*tic->Times(), *intensities};
}

// Bypasses the cache and keeps the caller's order of positions. Braces evaluate left to right, so
// the times come first and a position out of range throws before any scan is decoded.
Chromatogram SumTotalIonChromatogram(const DataFile& file, size_t sampleIndex, const std::vector<size_t>& positions,
                                     unsigned threads) {
    const Sample& sample = file.Samples().at(sampleIndex);
    return {ScanTimesMinutes(sample, positions), SumIntensities(file, sampleIndex, positions, threads)};
}

}  // namespace halvorin::data
