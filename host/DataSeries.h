#pragma once
// Data objects of the host: series of (x, y) points, chromatograms and spectra.
#include <cstdint>
#include <string>

#include "host/MemberTable.h"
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
    // clang-format off
#define HOST_DATA_SERIES_MEMBERS(M) \
    M(DataSeries, int32_t, PointCount, (), (), ) \
    M(DataSeries, double, XValue, (int32_t index), (index), ) /* 9 outside 1..PointCount */ \
    M(DataSeries, double, YValue, (int32_t index), (index), ) \
    M(DataSeries, void, SetYValue, (int32_t index, double y), (index, y), ) \
    /* Positions of the smallest and the largest y among the points with x in [x1, x2]; both 0 when none. */ \
    M(DataSeries, void, FindMinMax, (double x1, double x2, int32_t& minIndex, int32_t& maxIndex), \
      (x1, x2, minIndex, maxIndex), ) \
    M(DataSeries, void, FindIndexOfX, (double x, int32_t mode, int32_t& index), (x, mode, index), ) \
    /* A new data object of the same kind holding a copy of the points. */ \
    M(DataSeries, Ref<DataSeries>, CloneSeries, (), (), )
    // clang-format on
    HOST_DATA_SERIES_MEMBERS(HOST_DECLARE_MEMBER)
};

struct DataFileInfo : Unknown {
    static constexpr Guid Iid = GuidOf("{02401D5F-F5F8-4D68-B4F6-62327709D72D}");
    using Base = Unknown;
    // clang-format off
#define HOST_DATA_FILE_INFO_MEMBERS(M) \
    M(DataFileInfo, std::string, PathName, (), (), )
    // clang-format on
    HOST_DATA_FILE_INFO_MEMBERS(HOST_DECLARE_MEMBER)
};

// Time (minutes) against intensity, or against an analog channel's value (creatable).
struct ChromatogramData : DataSeries {
    static constexpr Guid Iid = GuidOf("{85A681D2-45FF-49D0-B430-4F188E1EAAB0}");
    using Base = DataSeries;
    // clang-format off
#define HOST_CHROMATOGRAM_DATA_MEMBERS(M) \
    M(ChromatogramData, void, SetDataFile, (const std::string& path), (path), ) \
    /* -1 for period or experiment means all of them; PeriodNumber/ExperimentNumber then report -1. */ \
    M(ChromatogramData, void, LoadTotalIonChromatogram, (int32_t sample, int32_t period, int32_t experiment), \
      (sample, period, experiment), ) \
    /* The channel's index from 0. */ \
    M(ChromatogramData, void, LoadAdcTrace, (int32_t sample, int32_t reserved, int32_t channelIndex), \
      (sample, reserved, channelIndex), ) \
    M(ChromatogramData, int32_t, SampleNumber, (), (), ) \
    M(ChromatogramData, int32_t, PeriodNumber, (), (), ) \
    M(ChromatogramData, int32_t, ExperimentNumber, (), (), ) \
    M(ChromatogramData, Ref<host::DataFileInfo>, DataFileInfo, (), (), ) \
    /* Takes over the points of another series. */ \
    M(ChromatogramData, void, AssignSeries, (Ref<DataSeries> series), (series), )
    // clang-format on
    HOST_CHROMATOGRAM_DATA_MEMBERS(HOST_DECLARE_MEMBER)
};

// Mass (amu) against intensity (creatable).
struct SpectrumData : DataSeries {
    static constexpr Guid Iid = GuidOf("{E9FF94FB-1C0A-4407-B148-0B4323F1009E}");
    using Base = DataSeries;
    // clang-format off
#define HOST_SPECTRUM_DATA_MEMBERS(M) \
    M(SpectrumData, void, SetDataFile, (const std::string& path), (path), ) \
    /* The scan of that experiment nearest to the time (seconds). */ \
    M(SpectrumData, void, LoadSpectrum, \
      (int32_t sample, int32_t period, int32_t experiment, float startSeconds, float endSeconds), \
      (sample, period, experiment, startSeconds, endSeconds), )
    // clang-format on
    HOST_SPECTRUM_DATA_MEMBERS(HOST_DECLARE_MEMBER)
};

}  // namespace host
