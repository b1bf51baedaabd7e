#pragma once
// Groups a run's scans into experiments as they are read, in order of first appearance.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "halvorin/data/DataFile.h"

namespace halvorin::data {

// What a scan is, as far as grouping goes.
struct ScanKind {
    int msLevel = 1;
    char polarity = 0;
    double scanWindowLow = 0, scanWindowHigh = 0;
    bool centroid = false;
    std::string filter;
};

// Scans of one experiment share MS level and polarity. Scan windows and filter strings do not split
// experiments: real files write the observed m/z range as the window of every scan, and dependent scans
// name their precursor in the filter, so either would give one experiment per scan. The experiment's
// window is the union of its scans' windows, its filter the one all its scans share (else empty).
class SampleBuilder {
public:
    void Add(ScanInfo scan, const ScanKind& kind);
    // Orders each experiment's scans by retention time and returns the sample.
    Sample Finish(int32_t number, std::string name);

private:
    using Key = std::tuple<int, char>;
    std::map<Key, size_t> experimentOf_;  // key -> position in sample_.experiments
    Sample sample_;
    std::vector<bool> sameFilter_;
};

// Formats a number as the shortest of up to 10 significant digits ("100", "120.5").
std::string FormatNumber(double value);

}  // namespace halvorin::data
