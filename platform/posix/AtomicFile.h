#pragma once
// Whole-file reads and crash-safe whole-file replacement.
#include <optional>
#include <string>

namespace platform::posix {

// The file's bytes, or nullopt when it does not exist. Raises errors::FileAccess naming the path and the
// system's reason on any other failure.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Creates the folder and its missing parents with mode 0700; raises errors::FileAccess on failure.
void CreateFolders(const std::string& folder);

// Writes `contents` to "<path>.tmp.<pid>" (mode 0600), flushes it to disk, renames it over `path` and
// flushes the folder. On failure the old file is untouched, the temporary file is removed and
// errors::FileAccess names the path and the system's reason. The caller serialises writers of `path`.
void ReplaceFileAtomically(const std::string& path, const std::string& contents);

// Removes "<path>.tmp.*" files left by writers that died; only safe while holding the writers' lock.
void RemoveStaleTemporaries(const std::string& path);

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace platform::posix
