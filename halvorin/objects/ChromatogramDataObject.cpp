/*
 * Fills a chromatogram series from a bound data file, from another series, or from vectors handed
 * in. SetDataFile comes before either load, since both look up the sample through source_. Each
 * load checks its arguments, builds the points in a local, and only then replaces points, origin
 * and numbers together. A TIC's intensities stay pending in a TicIntensities until they are read,
 * while an analog trace gets its values from the channel directly.
 */
#include "halvorin/objects/ChromatogramDataObject.h"

#include "halvorin/data/Tic.h"
#include "halvorin/objects/HostErrors.h"
#include "halvorin/objects/Objects.h"
#include "halvorin/objects/Text.h"

namespace halvorin::objects {

using platform::MakeObject;
using platform::Ref;

namespace {

// Loading the TIC and summing its intensities later fail alike: the caller sees one error for both.
[[noreturn]] void RaiseTicNotRead(int32_t sample, const data::DataError& e) {
    errors::Raise(errors::DataNotRead, "Cannot load the TIC of sample " + std::to_string(sample) + ": " + e.what());
}

// A TIC's intensities as the open file keeps them, summed when a series first reads them. Holds the file, so
// the points stay readable after the object that loaded them has let it go.
class TicIntensities : public PendingValues {
public:
    TicIntensities(std::shared_ptr<const data::DataFile> file, std::shared_ptr<const data::LazyTic> tic, int32_t sample)
        : file_(std::move(file)), tic_(std::move(tic)), sample_(sample) {}
    // Runs at the first read of the values, perhaps long after the load returned, so a caller that
    // merely reads a Y value can get DataNotRead here. The sample number is kept for that message
    // alone.
    SeriesValues Get() const override {
        try {
            return tic_->Intensities(*file_);
        } catch (const data::DataError& e) {
            RaiseTicNotRead(sample_, e);
        }
    }

private:
    std::shared_ptr<const data::DataFile> file_;
    std::shared_ptr<const data::LazyTic> tic_;
    int32_t sample_;
};

}  // namespace

// points_ and origin_ belong to the SeriesObject base, so they are assigned in the body rather
// than in the initializer list. The object starts without a data file and with its numbers at 0.
ChromatogramDataObject::ChromatogramDataObject(SeriesPoints points, SeriesOrigin origin) {
    points_ = std::move(points);
    origin_ = std::move(origin);
}

// The constructor carries only points and origin; the file binding and the three numbers are
// copied by hand. A field added to the class must be added here too, or clones lose it.
Ref<host::DataSeries> ChromatogramDataObject::CloneSeries() {
    auto copy = MakeObject<ChromatogramDataObject>(points_, origin_);
    copy->source_ = source_;
    copy->sample_ = sample_;
    copy->period_ = period_;
    copy->experiment_ = experiment_;
    return copy;
}

// Changes the binding only. Points, title and numbers of an earlier load stay until the next load
// replaces them, and if Open throws, the previous file stays bound.
void ChromatogramDataObject::SetDataFile(const std::string& path) {
    source_ = SourceFile::Open(path);
}

void ChromatogramDataObject::LoadTotalIonChromatogram(int32_t sample, int32_t period, int32_t experiment) {
    // From here on the file is addressed by sampleIndex, while messages and sample_ keep the
    // number the caller gave.
    const size_t sampleIndex = source_.SampleIndex(sample, "LoadTotalIonChromatogram");
    source_.CheckPeriod(sampleIndex, period);
    source_.CheckExperiment(sampleIndex, experiment, true);
    std::shared_ptr<const data::LazyTic> tic;
    try {
        tic = data::TicOf(source_.File(), sampleIndex, experiment);
    } catch (const data::DataError& e) {
        RaiseTicNotRead(sample, e);
    }
    // The times are the scan table's; the intensities are summed when first read, so a caller that reads only
    // times (or the XIC pass, which sums them on its way) costs no decoding here. Everything is checked before
    // the object changes, so a failed load leaves the previous data intact.
    SeriesPoints points = SeriesPoints::Checked(
        tic->Times(), std::make_shared<const TicIntensities>(source_.Shared(), tic, sample), "TIC");
    points_ = std::move(points);
    origin_ = {SeriesKind::TotalIon, "TIC from " + source_.SampleDescription(sampleIndex), {}};
    sample_ = sample;
    period_ = period;
    experiment_ = experiment;
}

void ChromatogramDataObject::LoadAdcTrace(int32_t sample, int32_t reserved, int32_t channelIndex) {
    const size_t sampleIndex = source_.SampleIndex(sample, "LoadAdcTrace");
    // Only 0 is accepted, so a caller that passes its arguments in the wrong order is told instead
    // of getting another trace.
    if (reserved != 0)
        platform::RaiseStandard(platform::errors::InvalidArgument,
                                "LoadAdcTrace: the second argument must be 0, not " + std::to_string(reserved));
    const auto& channels = source_.File().Samples()[sampleIndex].channels;
    // The sign is tested before the cast, because a negative index would turn into a huge unsigned
    // one. With two channels, 0 and 1 pass and 2 is refused with "indexes 0 to 1". An empty list
    // has its own wording, as size() - 1 would wrap around there.
    if (channelIndex < 0 || static_cast<size_t>(channelIndex) >= channels.size()) {
        const std::string have = channels.empty()
                                     ? "it has no analog channels"
                                     : "it has " + text::Counted(static_cast<long long>(channels.size()), "channel") +
                                           ", indexes 0 to " + std::to_string(channels.size() - 1);
        errors::Raise(errors::NoSuchChannel, "ADC channel index " + std::to_string(channelIndex) +
                                                 " does not exist in sample " + std::to_string(sample) + " of " +
                                                 text::Quoted(source_.Name()) + " (" + have + ")");
    }
    const auto& channel = channels[static_cast<size_t>(channelIndex)];
    // Built in a local first: if the check of times against values throws, the members still
    // describe the previous load.
    SeriesPoints points = SeriesPoints::Checked(channel.timesMinutes, channel.values, "ADC channel " + channel.name);
    points_ = std::move(points);
    origin_ = {SeriesKind::Analog, "ADC " + channel.name + " from " + source_.SampleDescription(sampleIndex), {}};
    sample_ = sample;
    period_ = 0;
    experiment_ = 0;
}

Ref<host::DataFileInfo> ChromatogramDataObject::DataFileInfo() {
    if (!source_.IsOpen()) return {};
    return MakeObject<DataFileInfoObject>(source_.Path());
}

void ChromatogramDataObject::AssignSeries(Ref<host::DataSeries> series) {
    if (!series) platform::RaiseStandard(platform::errors::ObjectNotSet, "AssignSeries was given no series");
    Ref<HostSeries> own = series.TryAs<HostSeries>();
    if (!own) platform::RaiseStandard(platform::errors::TypeMismatch, "AssignSeries needs a data series of this host");
    // Assigning a series to itself changes nothing. Both sides are compared as HostSeries
    // pointers, since the object's other base interfaces may lie at other addresses.
    if (own.get() == static_cast<HostSeries*>(this)) return;
    points_ = own->Points();
    // Copied field by field because assigning the whole origin would also replace the description,
    // which has to stay. xicRange is taken even when empty, so a range from earlier points doesn't
    // outlive them.
    origin_.kind = own->Origin().kind;
    origin_.xicRange = own->Origin().xicRange;
}

// Takes the times by shared pointer, so many extracted chromatograms over the same scans can use
// one time vector instead of a copy each. The result has no title and no data file.
Ref<host::ChromatogramData> MakeChromatogramDataSharingX(std::shared_ptr<const std::vector<double>> xMinutes,
                                                         std::vector<double> y, std::optional<MassRangeAmu> xicRange) {
    return MakeObject<ChromatogramDataObject>(
        SeriesPoints::Checked(std::move(xMinutes), std::move(y), "MakeChromatogramData"),
        SeriesOrigin{SeriesKind::Extracted, {}, xicRange});
}

Ref<host::ChromatogramData> MakeChromatogramData(std::vector<double> xMinutes, std::vector<double> y,
                                                 std::optional<MassRangeAmu> xicRange) {
    return MakeObject<ChromatogramDataObject>(
        SeriesPoints::Checked(std::move(xMinutes), std::move(y), "MakeChromatogramData"),
        SeriesOrigin{SeriesKind::Extracted, {}, xicRange});
}

}  // namespace halvorin::objects
