#pragma once
// What the file readers share: the path, the file's bytes, and the samples their index yields.
#include <memory>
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

    std::string path_;
    std::unique_ptr<MappedFile> bytes_;
    std::string_view text_;  // all of bytes_
    std::vector<Sample> samples_;
};

}  // namespace halvorin::data
