#pragma once
// The host's spectrum data object (m/z against intensity). LoadSpectrum takes the scan of the experiment
// whose retention time lies nearest to the start time (the earlier scan on a tie); the end time is not
// used, as callers ask for one scan with start and end equal. Experiment -1 searches the scans of all
// experiments.
#include <memory>
#include <string>

#include "halvorin/objects/HostSeries.h"
#include "halvorin/objects/SourceFile.h"
#include "halvorin/objects/SpectrumReadAhead.h"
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
    // Callers step through an experiment scan by scan: the scans after the last one asked for are decoded
    // meanwhile, for as long as file, sample and experiment stay the same.
    SpectrumReadAhead& ReadAhead(size_t sampleIndex, int32_t experiment);

    SourceFile source_;
    std::unique_ptr<SpectrumReadAhead> readAhead_;
    size_t readAheadSample_ = 0;
    int32_t readAheadExperiment_ = 0;
};

}  // namespace halvorin::objects
