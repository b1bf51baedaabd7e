#pragma once
// The host's spectrum data object (m/z against intensity). LoadSpectrum takes the scan of the experiment
// whose retention time lies nearest to the start time (the earlier scan on a tie); the end time is not
// used, as callers ask for one scan with start and end equal. Experiment -1 searches the scans of all
// experiments.
#include <string>

#include "halvorin/objects/HostSeries.h"
#include "halvorin/objects/SourceFile.h"
#include "host/DataSeries.h"

namespace halvorin::objects {

class SpectrumDataObject : public SeriesObject<host::SpectrumData> {
public:
    platform::Ref<host::DataSeries> CloneSeries() override;
    void SetDataFile(const std::string& path) override;
    void LoadSpectrum(int32_t sample, int32_t period, int32_t experiment, float startSeconds,
                      float endSeconds) override;

    const std::string& DataFilePath() const noexcept override { return source_.Path(); }

private:
    SourceFile source_;
    data::Spectrum buffer_;  // reused between loads
};

}  // namespace halvorin::objects
