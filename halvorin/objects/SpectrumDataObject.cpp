/*
 * Loads one spectrum of a data file into the host's spectrum object and answers minimum and
 * maximum searches on it. LoadSpectrum picks the scan nearest in time and, for a single
 * experiment, takes it from a read-ahead whose workers load the scans that follow. FindMinMax
 * passes its bounds to those workers through a shared ExpectedBounds, so a later scan can arrive
 * with its answer already found. SetDataFile has to come before LoadSpectrum, and a change of
 * file, sample or experiment drops the read-ahead.
 */
#include "halvorin/objects/SpectrumDataObject.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "halvorin/objects/HostErrors.h"
#include "halvorin/objects/Text.h"
#include "halvorin/util/Cores.h"

namespace halvorin::objects {

using platform::MakeObject;
using platform::Ref;

// The copy shares the point arrays, so the remembered answer holds for it too. It gets no
// read-ahead and starts with its own expected bounds, so searches on one object don't steer the
// other's workers.
Ref<host::DataSeries> SpectrumDataObject::CloneSeries() {
    auto copy = MakeObject<SpectrumDataObject>();
    copy->source_ = source_;
    copy->points_ = points_;
    copy->minMax_ = minMax_;
    copy->origin_ = origin_;
    return copy;
}

namespace {

// Points of one spectrum of at most this many bytes are held ahead of the caller.
constexpr size_t ReadAheadBytes = size_t{64} << 20;

SeriesPoints LoadPoints(const data::DataFile& file, size_t sampleIndex, size_t position) {
    data::Spectrum spectrum;
    file.ReadSpectrum(sampleIndex, position, spectrum);
    return SeriesPoints::Checked(std::move(spectrum.mz), std::move(spectrum.intensity),
                                 "spectrum " + file.Samples()[sampleIndex].scans[position].id);
}

// Runs on a worker or, for a scan not held ahead, on the caller's thread. The bounds are copied
// out first, so the search holds no lock the caller could wait on.
LoadedSpectrum LoadAndSearch(const data::DataFile& file, size_t sampleIndex, size_t position,
                             const ExpectedBounds& bounds) {
    LoadedSpectrum loaded{LoadPoints(file, sampleIndex, position), std::nullopt};
    const auto [x1, x2] = bounds.Get();
    loaded.minMax = MinMaxMemo::Find(loaded.points, x1, x2);
    return loaded;
}

}  // namespace

// The path is opened first: if that raises, the old file and its read-ahead both stay. The reset
// is needed because ReadAhead compares only sample and experiment, and would go on serving the old
// file's scans.
void SpectrumDataObject::SetDataFile(const std::string& path) {
    source_ = SourceFile::Open(path);
    readAhead_.reset();
}

SpectrumReadAhead& SpectrumDataObject::ReadAhead(size_t sampleIndex, int32_t experiment) {
    if (!readAhead_ || readAheadSample_ != sampleIndex || readAheadExperiment_ != experiment) {
        readAhead_.reset();
        std::shared_ptr<const data::DataFile> file = source_.Shared();
        const auto& scans = file->Samples()[sampleIndex].experiments[static_cast<size_t>(experiment - 1)].scans;
        // The caller mostly waits for the next scan, so the workers take every core but the one it needs
        // now and then; with two cores or fewer, two workers, or the caller's wait would leave a core idle.
        const unsigned threads = std::max(2u, util::UsableCores() - 1);
        // The loader holds the file and the bounds by shared pointer and never touches this
        // object, whose source may change while a worker is still loading.
        readAhead_ = std::make_unique<SpectrumReadAhead>(
            scans,
            [file, sampleIndex, bounds = expectedBounds_](size_t position) {
                return LoadAndSearch(*file, sampleIndex, position, *bounds);
            },
            ReadAheadBytes, threads);
        readAheadSample_ = sampleIndex;
        readAheadExperiment_ = experiment;
    }
    return *readAhead_;
}

void SpectrumDataObject::LoadSpectrum(int32_t sample, int32_t period, int32_t experiment, float startSeconds,
                                      float /*endSeconds*/) {
    const size_t sampleIndex = source_.SampleIndex(sample, "LoadSpectrum");
    source_.CheckPeriod(sampleIndex, period);
    source_.CheckExperiment(sampleIndex, experiment, true);
    if (std::isnan(startSeconds))
        platform::RaiseStandard(platform::errors::InvalidArgument, "LoadSpectrum: the start time is NaN");
    const data::Sample& info = source_.File().Samples()[sampleIndex];

    // Nearest scan by retention time; strict comparison keeps the earlier one of two equally near.
    constexpr size_t none = std::numeric_limits<size_t>::max();
    size_t best = none;
    double bestDistance = std::numeric_limits<double>::infinity();
    auto consider = [&](size_t position) {
        const double distance = std::fabs(info.scans[position].rtSeconds - double{startSeconds});
        // The test for none lets a first scan be taken even at an infinite distance.
        if (best == none || distance < bestDistance) {
            best = position;
            bestDistance = distance;
        }
    };
    if (experiment == -1) {
        // The scan table is in file order, which need not be time order.
        for (size_t position = 0; position < info.scans.size(); ++position) consider(position);
    } else {
        // An experiment's scans are in ascending time: only the two around the time can be nearest.
        const auto& scans = info.experiments[static_cast<size_t>(experiment - 1)].scans;
        // Finds the first scan not before the start time. With scans at 10, 20 and 30 s and a
        // start of 15, that is 20; 10 is considered first and wins the tie at 5 s.
        const auto after =
            std::lower_bound(scans.begin(), scans.end(), double{startSeconds},
                             [&](size_t position, double t) { return info.scans[position].rtSeconds < t; });
        if (after != scans.begin()) consider(*(after - 1));
        if (after != scans.end()) consider(*after);
    }
    if (best == none)
        errors::Raise(errors::NoScan, "Experiment " + std::to_string(experiment) + " of sample " +
                                          std::to_string(sample) + " of " + text::Quoted(source_.Name()) +
                                          " holds no scan");

    LoadedSpectrum loaded;
    try {
        loaded = experiment == -1 ? LoadedSpectrum{LoadPoints(source_.File(), sampleIndex, best), std::nullopt}
                                  : ReadAhead(sampleIndex, experiment).Take(best);
    } catch (const data::DataError& e) {
        errors::Raise(errors::DataNotRead, std::string("Cannot load the spectrum: ") + e.what());
    } catch (const platform::ScriptError& e) {
        // Points that fail the checks, such as m/z values out of order, are reported as unread
        // data too.
        errors::Raise(errors::DataNotRead, "Cannot load the spectrum: " + e.Description());
    }
    // Reached only after a successful read, so a failed one leaves the previous spectrum in place.
    points_ = std::move(loaded.points);
    minMax_ = loaded.minMax;
    origin_ = {SeriesKind::Spectrum,
               "Spectrum at " + text::Number(info.scans[best].rtSeconds / 60.0) + " min from " +
                   source_.SampleDescription(sampleIndex),
               {}};
}

void SpectrumDataObject::FindMinMax(double x1, double x2, int32_t& minIndex, int32_t& maxIndex) {
    if (!minMax_ || !minMax_->Answers(points_, x1, x2)) {
        minMax_ = MinMaxMemo::Find(points_, x1, x2);
        if (!minMax_) {
            objects::FindMinMax(points_, x1, x2, minIndex, maxIndex);
            return;
        }
        // Set only for bounds that gave a memo: reversed or NaN bounds never reach the workers.
        expectedBounds_->Set(x1, x2);
    }
    minIndex = minMax_->MinIndex();
    maxIndex = minMax_->MaxIndex();
}

void SpectrumDataObject::SetYValue(int32_t index, double y) {
    SeriesObject::SetYValue(index, y);
    // The memo compares only which points are selected, not their values, so after a write it
    // would still give the old positions.
    minMax_.reset();
}

}  // namespace halvorin::objects
