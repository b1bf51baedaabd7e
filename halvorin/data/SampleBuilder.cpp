/*
 * Builds a sample scan by scan. Add finds or creates the experiment for the scan's MS level and
 * polarity, then appends the scan to one list that all experiments refer to by position. Finish
 * settles what is known only after the last scan, the common filter and the time order, and leaves
 * the builder empty for another sample. experimentOf_ and sameFilter_ both rely on an experiment
 * keeping its index.
 */
#include "halvorin/data/SampleBuilder.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace halvorin::data {

std::string FormatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string Experiment::Name() const {
    std::string text = "MS" + std::to_string(msLevel);
    // Zero means no polarity and adds nothing; level 2 with '+' gives "MS2 +".
    if (polarity) text += std::string(" ") + polarity;
    return text;
}

std::string Experiment::Description() const {
    std::string text = Name();
    if (scanWindowLow != 0 || scanWindowHigh != 0)
        text += ", " + FormatNumber(scanWindowLow) + "-" + FormatNumber(scanWindowHigh) + " m/z";
    text += ", " + std::to_string(scans.size()) + (scans.size() == 1 ? " scan" : " scans");
    return text;
}

void SampleBuilder::Add(ScanInfo scan, const ScanKind& kind) {
    Key key{kind.msLevel, kind.polarity};
    // The index offered is the current count, which is where push_back puts a new experiment; a
    // known key keeps its old index.
    auto [it, added] = experimentOf_.try_emplace(key, sample_.experiments.size());
    if (added) {
        Experiment e;
        e.number = static_cast<int32_t>(sample_.experiments.size() + 1);
        e.msLevel = kind.msLevel;
        e.polarity = kind.polarity;
        e.scanWindowLow = kind.scanWindowLow;
        e.scanWindowHigh = kind.scanWindowHigh;
        e.centroid = kind.centroid;
        e.filter = kind.filter;
        sample_.experiments.push_back(std::move(e));
        sameFilter_.push_back(true);
    }
    Experiment& e = sample_.experiments[it->second];
    if (!added) {
        // A window of 0 to 0 means none was given and must stay out of the minimum, or the low end
        // would fall to 0. Joining 100-500 with 80-400 gives 80-500.
        bool known = e.scanWindowLow != 0 || e.scanWindowHigh != 0;
        bool has = kind.scanWindowLow != 0 || kind.scanWindowHigh != 0;
        if (has && known) {
            e.scanWindowLow = std::min(e.scanWindowLow, kind.scanWindowLow);
            e.scanWindowHigh = std::max(e.scanWindowHigh, kind.scanWindowHigh);
        } else if (has) {
            e.scanWindowLow = kind.scanWindowLow;
            e.scanWindowHigh = kind.scanWindowHigh;
        }
        if (e.filter != kind.filter) sameFilter_[it->second] = false;
    }
    scan.experiment = e.number;
    // Taken before the push_back below, so it is the index the scan is about to get.
    e.scans.push_back(sample_.scans.size());
    sample_.scans.push_back(std::move(scan));
}

Sample SampleBuilder::Finish(int32_t number, std::string name) {
    for (size_t i = 0; i < sample_.experiments.size(); ++i) {
        Experiment& e = sample_.experiments[i];
        if (!sameFilter_[i]) e.filter.clear();  // no one filter string names the whole experiment
        // Only the positions are sorted; sample_.scans keeps the reading order. Scans with equal
        // times stay in that order too.
        std::stable_sort(e.scans.begin(), e.scans.end(),
                         [&](size_t a, size_t b) { return sample_.scans[a].rtSeconds < sample_.scans[b].rtSeconds; });
    }
    sample_.number = number;
    sample_.name = std::move(name);
    Sample done = std::move(sample_);
    sample_ = Sample{};
    experimentOf_.clear();
    sameFilter_.clear();
    return done;
}

}  // namespace halvorin::data
