#pragma once
// The engine's use of a file's XIC index: serving a pass's windows from it, bit for bit what decoding the
// file gives, and building it from the spectra a run's own pass decodes. Where the host has no index (the
// Windows build), nothing is served and nothing is built.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "halvorin/xic/XicExtractor.h"

namespace halvorin::xic {

// The pass of `request` served from the index of its file, when the file has one that is valid; otherwise
// nullopt, having noted why (NoteIndexOnce) when an index exists but cannot be used, so the caller decodes.
// Throws ExtractionStopped when `poll` returns false, and what PrepareResult throws.
std::optional<ExtractionResult> ExtractFromIndex(const ExtractionRequest& request,
                                                 const std::function<bool(size_t, size_t)>& poll);

// What a pass over `file` should hand each decoded spectrum to: the index being built for it during this
// run, or nothing.
std::function<void(size_t, size_t, const data::Spectrum&)> IndexFeedFor(const data::DataFile& file);

// An index built from the spectra the run's passes decode anyway (`run --index`): while it lives, the
// engine's passes over the file feed it; Finish decodes only the scans no pass decoded, and publishes it.
class RunIndexBuild {
public:
    // Starts the build of `path`'s index (beside the file, or in the cache). nullopt with `why` when no
    // build is needed (the index is valid) or possible (another process builds it, the cache cannot be
    // written, no index on this system).
    static std::unique_ptr<RunIndexBuild> Start(const std::string& path, bool beside, std::string& why);
    virtual ~RunIndexBuild() = default;
    // The index's path once published; std::runtime_error saying why it was not (ExtractionStopped when
    // `keepGoing`, asked every few milliseconds, returns false).
    virtual std::string Finish(unsigned threads, const std::function<bool()>& keepGoing) = 0;
};

}  // namespace halvorin::xic
