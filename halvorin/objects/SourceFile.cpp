/*
 * Keeps a shared data file together with its path, and turns the sample, period and experiment
 * numbers a caller passes into checked positions. SampleIndex comes first: the position it returns
 * is what CheckPeriod, CheckExperiment and SampleDescription index Samples() with, and they do not
 * check it again. A value that does not fit raises a host error naming it.
 */
#include "halvorin/objects/SourceFile.h"

#include "halvorin/objects/HostErrors.h"
#include "halvorin/objects/Text.h"

namespace halvorin::objects {

// Works on a local object, so a failed open raises before a caller's assignment and leaves the
// caller's earlier file in place.
SourceFile SourceFile::Open(const std::string& path) {
    SourceFile source;
    try {
        source.file_ = data::OpenDataFile(path);
    } catch (const std::exception& e) {
        errors::Raise(errors::DataFileNotOpened, "Cannot open data file " + text::Quoted(path) + ": " + e.what());
    }
    // A null result without an exception is reported as the same error, just without a reason.
    if (!source.file_) errors::Raise(errors::DataFileNotOpened, "Cannot open data file " + text::Quoted(path));
    source.path_ = path;
    return source;
}

const data::DataFile& SourceFile::File() const {
    if (!file_) errors::Raise(errors::NoDataFile, "No data file is set: call SetDataFile first");
    return *file_;
}

std::shared_ptr<const data::DataFile> SourceFile::Shared() const {
    File();
    return file_;
}

std::string SourceFile::Name() const {
    return File().Name();
}

size_t SourceFile::SampleIndex(int32_t sample, const char* member) const {
    if (!file_)
        errors::Raise(errors::NoDataFile, std::string("No data file is set: call SetDataFile before ") + member);
    const auto& samples = file_->Samples();
    // Numbers are matched by value, since they need not equal positions: with samples numbered 2
    // and 5, asking for 5 returns 1. The first match wins.
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].number == sample) return i;
    errors::Raise(errors::NoSuchSample, "Sample " + std::to_string(sample) + " does not exist in " +
                                            text::Quoted(file_->Name()) + " (it has " +
                                            text::Counted(static_cast<long long>(samples.size()), "sample") + ")");
}

void SourceFile::CheckPeriod(size_t sampleIndex, int32_t period) const {
    if (period == 1 || period == -1) return;
    errors::Raise(errors::NoSuchPeriod, "Period " + std::to_string(period) + " does not exist in sample " +
                                            std::to_string(File().Samples()[sampleIndex].number) + " of " +
                                            text::Quoted(File().Name()) + " (it has 1 period)");
}

void SourceFile::CheckExperiment(size_t sampleIndex, int32_t experiment, bool allowAll) const {
    const auto& sample = File().Samples()[sampleIndex];
    // Signed, so that negative numbers compare correctly. With allowAll, -1 passes even when the
    // count is 0, so callers must still cope with finding no scan.
    const auto count = static_cast<long long>(sample.experiments.size());
    if ((allowAll && experiment == -1) || (experiment >= 1 && experiment <= count)) return;
    errors::Raise(errors::NoSuchExperiment, "Experiment " + std::to_string(experiment) + " does not exist in sample " +
                                                std::to_string(sample.number) + " of " + text::Quoted(File().Name()) +
                                                " (it has " + text::Counted(count, "experiment") + ")");
}

std::string SourceFile::SampleDescription(size_t sampleIndex) const {
    const auto& sample = File().Samples()[sampleIndex];
    return "Sample " + std::to_string(sample.number) + " (" + sample.name + ") of " + File().Name();
}

}  // namespace halvorin::objects
