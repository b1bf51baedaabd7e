#pragma once
// The folder a run writes into. One run writes into it at a time; a run's outputs are written into a staging
// folder inside it first and moved in together at the end, so the folder never shows one run's record beside
// another run's pictures, nor a half-written file.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/run/OutputFolderSystem.h"

namespace halvorin::run {

// Checks, before a run starts, that `path` can be its output folder: an existing folder, or a path whose
// nearest existing part is a folder. Throws std::invalid_argument saying what is in the way.
// The files a run writes into its output folder, the record first.
const std::vector<std::string>& RunOutputNames();

void CheckOutputFolder(const std::string& path);

// How long a command waits for an output folder that another run or batch writes into.
inline constexpr std::chrono::seconds FolderWaitLimit{600};

// The line a command prints when it begins to wait for a folder in use ("halvorin run: waiting for …").
std::string WaitingForFolderLine(std::string_view program, const std::string& folder, const std::string& holder);

class OutputFolder {
public:
    // Creates the folder when missing, locks it against other runs (waiting as `wait` says for one that
    // writes; `holder` names this program to the waiters), removes what runs that no longer live left behind (staging
    // folders and temporary files of this program's own naming, never anything else) and makes this run's staging
    // folder. Throws util::ExportError.
    OutputFolder(const std::string& path, const system::LockWait& wait, const std::string& holder);
    // Removes the staging folder with what is left in it, and unlocks.
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Where `name` is written first.
    std::string Staged(std::string_view name) const;
    // Where `name` ends up.
    std::string Final(std::string_view name) const;

    // Makes `outputs` (the names a run may write) this run's: each staged one replaces its namesake, and any
    // not staged is removed, being a previous run's. `record` is removed first and moved in last, so a folder
    // caught half way has no record. Interrupts are held back meanwhile. Throws util::ExportError.
    void Publish(const std::vector<std::string>& outputs, const std::string& record);

    // The names of the stale leftovers a run removes: ".halvorin-staging-PID-N" folders and "NAME.tmp-PID-N"
    // files of `outputs`, whose process no longer runs.
    static bool IsStale(std::string_view entry, const std::vector<std::string>& outputs);

private:
    std::string path_;
    std::unique_ptr<system::FolderLock> lock_;
    std::string staging_;
};

}  // namespace halvorin::run
