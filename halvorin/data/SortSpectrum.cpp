/*
 * Sorts a list of indices by m/z and rebuilds both arrays from it, so each intensity stays with
 * its m/z; a spectrum already in order is left untouched.
 */
#include "halvorin/data/SortSpectrum.h"

#include <algorithm>
#include <numeric>

namespace halvorin::data {

void SortByMz(Spectrum& s) {
    s.storedUnsorted = !std::is_sorted(s.mz.begin(), s.mz.end());
    if (!s.storedUnsorted) return;
    std::vector<size_t> order(s.mz.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return s.mz[a] < s.mz[b]; });
    std::vector<double> mz(order.size()), intensity(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // For m/z values 3, 1, 2 the order is 1, 2, 0.
        mz[i] = s.mz[order[i]];
        intensity[i] = s.intensity[order[i]];
    }
    s.mz = std::move(mz);
    s.intensity = std::move(intensity);
}

}  // namespace halvorin::data
