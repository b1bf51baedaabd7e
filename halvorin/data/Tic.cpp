#include "halvorin/data/Tic.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <numeric>
#include <thread>

namespace halvorin::data {
namespace {

// Scan times in a stored TIC may have been written as 32-bit floats; scans are never this close.
constexpr double kTimeToleranceMinutes = 1e-5;

bool StoredTicMatches(const Chromatogram& tic, const Sample& sample, const std::vector<size_t>& positions) {
    if (tic.timesMinutes.size() != positions.size() || tic.intensities.size() != positions.size()) return false;
    for (size_t i = 0; i < positions.size(); ++i)
        if (std::abs(tic.timesMinutes[i] - sample.scans[positions[i]].rtSeconds / 60) > kTimeToleranceMinutes)
            return false;
    return true;
}

}  // namespace

Chromatogram SumTotalIonChromatogram(const DataFile& file, size_t sampleIndex, const std::vector<size_t>& positions,
                                     unsigned threads) {
    const Sample& sample = file.Samples().at(sampleIndex);
    Chromatogram tic;
    tic.timesMinutes.resize(positions.size());
    tic.intensities.resize(positions.size());
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, positions.size() / 8)));
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorMutex;
    auto work = [&] {
        Spectrum spectrum;
        constexpr size_t kChunk = 16;
        while (!failed.load(std::memory_order_relaxed)) {
            size_t begin = next.fetch_add(kChunk);
            if (begin >= positions.size()) return;
            size_t end = std::min(positions.size(), begin + kChunk);
            try {
                for (size_t i = begin; i < end; ++i) {
                    tic.timesMinutes[i] = sample.scans[positions[i]].rtSeconds / 60;
                    tic.intensities[i] = file.IntensitySum(sampleIndex, positions[i], spectrum);
                }
            } catch (...) {
                std::lock_guard lock(errorMutex);
                // Keep the error of the earliest failing chunk, so the report does not depend on timing.
                if (!error) error = std::current_exception();
                failed = true;
                return;
            }
        }
    };
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    workers.clear();  // joins
    if (error) std::rethrow_exception(error);
    return tic;
}

Chromatogram TotalIonChromatogram(const DataFile& file, size_t sampleIndex, int32_t experiment) {
    const auto& samples = file.Samples();
    if (sampleIndex >= samples.size())
        throw DataError(file.Path() + ": no sample " + std::to_string(sampleIndex + 1) + " (the file has " +
                        std::to_string(samples.size()) + ")");
    const Sample& sample = samples[sampleIndex];
    std::vector<size_t> positions;
    if (experiment == -1) {
        positions.resize(sample.scans.size());
        std::iota(positions.begin(), positions.end(), size_t{0});
        std::stable_sort(positions.begin(), positions.end(),
                         [&](size_t a, size_t b) { return sample.scans[a].rtSeconds < sample.scans[b].rtSeconds; });
    } else if (experiment >= 1 && static_cast<size_t>(experiment) <= sample.experiments.size()) {
        positions = sample.experiments[experiment - 1].scans;
    } else {
        throw DataError(file.Path() + ": sample " + std::to_string(sampleIndex + 1) + " has no experiment " +
                        std::to_string(experiment) + " (it has " + std::to_string(sample.experiments.size()) + ")");
    }
    auto& cache = file.Derived();
    std::lock_guard lock(cache.mutex);
    auto key = std::make_pair(sampleIndex, experiment);
    if (auto it = cache.tics.find(key); it != cache.tics.end()) return it->second;
    Chromatogram tic = sample.storedTic && StoredTicMatches(*sample.storedTic, sample, positions)
                           ? *sample.storedTic
                           : SumTotalIonChromatogram(file, sampleIndex, positions);
    cache.tics.emplace(key, tic);
    return tic;
}

}  // namespace halvorin::data
