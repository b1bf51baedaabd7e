#pragma once
// What the file readers share: the path, the file's bytes, and the samples their index yields.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/MappedFile.h"

namespace halvorin::data {

class MappedDataFile : public DataFile {
public:
    const std::string& Path() const override { return path_; }
    std::string Name() const override { return FileName(path_); }
    const std::vector<Sample>& Samples() const override { return samples_; }

protected:
    MappedDataFile(std::string path, std::unique_ptr<MappedFile> bytes)
        : path_(std::move(path)), bytes_(std::move(bytes)), text_(bytes_->Text()) {}

    // Called after each read and before reporting its error: once the file has been cut short under the
    // mapping, what was read is zeros in part, so the error says that, naming what was being read.
    void ThrowIfCutShort(DataFault::Item item = DataFault::Item::None, std::string id = {},
                         std::optional<uint64_t> offset = std::nullopt) const {
        if (bytes_->CutShort())
            throw DataError(DataFault{path_, item, std::move(id), offset, MappedFile::CutShortReason});
    }

    std::string path_;
    std::unique_ptr<MappedFile> bytes_;
    std::string_view text_;  // all of bytes_
    std::vector<Sample> samples_;
};

}  // namespace halvorin::data
