#pragma once
// The total ion chromatogram of a sample's scans.
#include <cstddef>
#include <cstdint>

#include "halvorin/data/DataFile.h"

namespace halvorin::data {

// The TIC of experiment `experiment` (a number from 1) of sample `sampleIndex` (from 0), or of all the
// sample's scans for -1, with times in minutes in ascending order. It is the file's stored TIC when that
// has exactly these scans (same count, same times), otherwise the sum of each spectrum's intensities,
// decoded on all cores. The result is kept with the open file. Throws DataError for a sample or
// experiment the file does not have, or a spectrum that cannot be read.
Chromatogram TotalIonChromatogram(const DataFile& file, size_t sampleIndex, int32_t experiment);

// The summed TIC of the given scan positions, always from the spectra; on `threads` workers (0: one per
// core).
Chromatogram SumTotalIonChromatogram(const DataFile& file, size_t sampleIndex, const std::vector<size_t>& positions,
                                     unsigned threads = 0);

}  // namespace halvorin::data
