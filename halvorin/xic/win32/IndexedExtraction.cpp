// The Windows build has no XIC index (its compressor is not among the cross build's libraries): every pass
// decodes the file, and `run --index` says that it cannot build one.
#include "halvorin/xic/IndexedExtraction.h"

namespace halvorin::xic {

std::optional<ExtractionResult> ExtractFromIndex(const ExtractionRequest&, const std::function<bool(size_t, size_t)>&) {
    return std::nullopt;
}

std::function<void(size_t, size_t, const data::Spectrum&)> IndexFeedFor(const data::DataFile&) {
    return {};
}

std::unique_ptr<RunIndexBuild> RunIndexBuild::Start(const std::string& path, bool, std::string& why) {
    why = "the index of " + data::FileName(path) + " is not built: this build of halvorin has no XIC index";
    return nullptr;
}

}  // namespace halvorin::xic
