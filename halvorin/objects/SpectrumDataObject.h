#pragma once
// The host's spectrum data object (m/z against intensity). LoadSpectrum takes the scan of the experiment
// whose retention time lies nearest to the start time (the earlier scan on a tie); the end time is not
// used, as callers ask for one scan with start and end equal. Experiment -1 searches the scans of all
// experiments. The workers that read scans ahead also run FindMinMax on them with the bounds the caller
// last searched with, so the caller's own search is a lookup when its bounds select the same points.
#include <memory>
#include <optional>
#include <string>

#include "halvorin/objects/HostSeries.h"
#include "halvorin/objects/MinMaxMemo.h"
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
    void FindMinMax(double x1, double x2, int32_t& minIndex, int32_t& maxIndex) override;
    void SetYValue(int32_t index, double y) override;

    const std::string& DataFilePath() const noexcept override { return source_.Path(); }

private:
    // Callers step through an experiment scan by scan: the scans after the last one asked for are decoded
    // meanwhile, for as long as file, sample and experiment stay the same.
    SpectrumReadAhead& ReadAhead(size_t sampleIndex, int32_t experiment);

    SourceFile source_;
    // FindMinMax on points_, found ahead or by the last search; none once a value is written.
    std::optional<MinMaxMemo> minMax_;
    std::shared_ptr<ExpectedBounds> expectedBounds_ = std::make_shared<ExpectedBounds>();
    std::unique_ptr<SpectrumReadAhead> readAhead_;
    size_t readAheadSample_ = 0;
    int32_t readAheadExperiment_ = 0;
};

}  // namespace halvorin::objects
