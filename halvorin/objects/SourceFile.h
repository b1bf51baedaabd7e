#pragma once
// A data file as the host's data objects hold it: opened through the shared cache, with the look-ups of
// sample, period, experiment and channel that fail with the host's errors naming the value.
#include <cstdint>
#include <memory>
#include <string>

#include "halvorin/data/DataFile.h"

namespace halvorin::objects {

class SourceFile {
public:
    SourceFile() = default;
    // DataFileNotOpened naming the path and the reason.
    static SourceFile Open(const std::string& path);

    bool IsOpen() const noexcept { return file_ != nullptr; }
    const std::string& Path() const noexcept { return path_; }
    const data::DataFile& File() const;  // NoDataFile naming `member` when none is set
    // The open file, for holders that outlive this object (worker threads); NoDataFile when none is set.
    std::shared_ptr<const data::DataFile> Shared() const;
    std::string Name() const;

    // The position in Samples() of sample number `sample`; NoSuchSample otherwise. NoDataFile, naming
    // `member`, when no file is set.
    size_t SampleIndex(int32_t sample, const char* member) const;
    // Each sample has one period: 1, or -1 for all of them; NoSuchPeriod otherwise.
    void CheckPeriod(size_t sampleIndex, int32_t period) const;
    // 1..experiment count, or -1 for all when `allowAll`; NoSuchExperiment otherwise.
    void CheckExperiment(size_t sampleIndex, int32_t experiment, bool allowAll) const;
    // "Sample 1 (NAME) of FILE", as the host names the origin of loaded data.
    std::string SampleDescription(size_t sampleIndex) const;

private:
    std::string path_;
    std::shared_ptr<const data::DataFile> file_;
};

}  // namespace halvorin::objects
