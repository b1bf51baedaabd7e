#pragma once
// Data objects of the host: series of (x, y) points, chromatograms and spectra.
#include <cstdint>
#include <string>

#include "platform/Object.h"

namespace host {

using platform::Guid;
using platform::GuidOf;
using platform::Ref;
using platform::Unknown;

// Modes of FindIndexOfX.
namespace find_mode {
constexpr int32_t LastAtOrBelow = 0;   // last position whose x <= value (0 when none)
constexpr int32_t Nearest = 1;         // nearest position
constexpr int32_t FirstAtOrAbove = 2;  // first position whose x >= value (PointCount + 1 when none)
}  // namespace find_mode

struct DataSeries : Unknown {
    static constexpr Guid Iid = GuidOf("{ACE072DE-3A1A-4401-A854-3C24B7B0C0B3}");
    using Base = Unknown;
    virtual int32_t PointCount() = 0;
    virtual double XValue(int32_t index) = 0;  // 9 outside 1..PointCount
    virtual double YValue(int32_t index) = 0;
    virtual void SetYValue(int32_t index, double y) = 0;
    // Positions of the smallest and the largest y among the points with x in [x1, x2]; both 0 when none.
    virtual void FindMinMax(double x1, double x2, int32_t& minIndex, int32_t& maxIndex) = 0;
    virtual void FindIndexOfX(double x, int32_t mode, int32_t& index) = 0;
    // A new data object of the same kind holding a copy of the points.
    virtual Ref<DataSeries> CloneSeries() = 0;
};

struct DataFileInfo : Unknown {
    static constexpr Guid Iid = GuidOf("{02401D5F-F5F8-4D68-B4F6-62327709D72D}");
    using Base = Unknown;
    virtual std::string PathName() = 0;
};

// Time (minutes) against intensity, or against an analog channel's value (creatable).
struct ChromatogramData : DataSeries {
    static constexpr Guid Iid = GuidOf("{85A681D2-45FF-49D0-B430-4F188E1EAAB0}");
    using Base = DataSeries;
    virtual void SetDataFile(const std::string& path) = 0;
    // -1 for period or experiment means all of them; PeriodNumber/ExperimentNumber then report -1.
    virtual void LoadTotalIonChromatogram(int32_t sample, int32_t period, int32_t experiment) = 0;
    virtual void LoadAdcTrace(int32_t sample, int32_t reserved, int32_t channelIndex) = 0;  // index from 0
    virtual int32_t SampleNumber() = 0;
    virtual int32_t PeriodNumber() = 0;
    virtual int32_t ExperimentNumber() = 0;
    virtual Ref<host::DataFileInfo> DataFileInfo() = 0;
    // Takes over the points of another series.
    virtual void AssignSeries(Ref<DataSeries> series) = 0;
};

// Mass (amu) against intensity (creatable).
struct SpectrumData : DataSeries {
    static constexpr Guid Iid = GuidOf("{E9FF94FB-1C0A-4407-B148-0B4323F1009E}");
    using Base = DataSeries;
    virtual void SetDataFile(const std::string& path) = 0;
    // The scan of that experiment nearest to the time (seconds).
    virtual void LoadSpectrum(int32_t sample, int32_t period, int32_t experiment, float startSeconds,
                              float endSeconds) = 0;
};

}  // namespace host
