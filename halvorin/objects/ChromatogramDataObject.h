#pragma once
// The host's chromatogram data object (time in minutes against intensity or an analog channel's value).
//
// It is bound to a file by SetDataFile and filled by the two loads; numbers it reports describe the last
// load: SampleNumber 0 and PeriodNumber/ExperimentNumber 0 before any, -1 for "all of them", and 0/0 for
// an analog trace, which belongs to no period or experiment. AssignSeries takes over the points and their kind
// (TIC, ADC, XIC) only: the file binding, the numbers and the title the last load gave stay, so a trace
// showing the object keeps its title until the title is set.
#include <string>

#include "halvorin/objects/HostSeries.h"
#include "halvorin/objects/SourceFile.h"
#include "host/DataSeries.h"

namespace halvorin::objects {

class ChromatogramDataObject : public SeriesObject<host::ChromatogramData> {
public:
    ChromatogramDataObject() = default;
    ChromatogramDataObject(SeriesPoints points, SeriesOrigin origin);

    platform::Ref<host::DataSeries> CloneSeries() override;
    void SetDataFile(const std::string& path) override;
    void LoadTotalIonChromatogram(int32_t sample, int32_t period, int32_t experiment) override;
    void LoadAdcTrace(int32_t sample, int32_t reserved, int32_t channelIndex) override;
    int32_t SampleNumber() override { return sample_; }
    int32_t PeriodNumber() override { return period_; }
    int32_t ExperimentNumber() override { return experiment_; }
    // Empty when no data file is set: the data belong to no file.
    platform::Ref<host::DataFileInfo> DataFileInfo() override;
    void AssignSeries(platform::Ref<host::DataSeries> series) override;

    const std::string& DataFilePath() const noexcept override { return source_.Path(); }

private:
    SourceFile source_;
    int32_t sample_ = 0;
    int32_t period_ = 0;
    int32_t experiment_ = 0;
};

class DataFileInfoObject : public platform::Object<host::DataFileInfo> {
public:
    explicit DataFileInfoObject(std::string path) : path_(std::move(path)) {}
    std::string PathName() override { return path_; }

private:
    std::string path_;
};

}  // namespace halvorin::objects
