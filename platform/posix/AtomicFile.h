#pragma once
// Whole-file reads and crash-safe whole-file replacement.
#include <optional>
#include <string>

namespace platform::posix {

// The file's bytes, or nullopt when it does not exist. Raises errors::FileAccess naming the path and the
// system's reason on any other failure.
std::optional<std::string> ReadWholeFile(const std::string& path);

// What tells one version of a file from another: a replacement is a new inode, an edit in place changes the
// size or the times.
struct FileIdentity {
    unsigned long long device = 0, inode = 0;
    long long size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileVersion {
    FileIdentity identity;
    std::optional<std::string> contents;  // nullopt when the identity is the one the caller knows
};

// The file's identity, and its bytes unless the identity equals `known`; nullopt when the file does not
// exist. The identity and the bytes come from one open file. Failures as ReadWholeFile's.
std::optional<FileVersion> ReadFileUnlessKnown(const std::string& path, const std::optional<FileIdentity>& known);

// The file a path ends at once symbolic links of its last part are followed (relative links against the
// folder of the link); the path itself when it is no link. The file need not exist. Raises
// errors::FileAccess naming the path for a loop of links.
std::string FinalTarget(const std::string& path);

// Raises errors::FileAccess naming the file when it exists and must not be written: no write permission for
// anyone (mode 0444 and the like, which binds root as well) or none for this process.
void RefuseReadOnly(const std::string& path);

// Creates the folder and its missing parents with mode 0700; raises errors::FileAccess on failure.
void CreateFolders(const std::string& folder);

// Writes `contents` to "<path>.tmp.<pid>" (mode 0600), flushes it to disk, renames it over `path` and
// flushes the folder. On failure the old file is untouched, the temporary file is removed and
// errors::FileAccess names the path and the system's reason. The caller serialises writers of `path`.
void ReplaceFileAtomically(const std::string& path, const std::string& contents);

// Removes "<path>.tmp.<digits>" files, the temporaries of writers that died; nothing else, not even a
// "<path>.tmp.important". Only safe while holding the writers' lock.
void RemoveStaleTemporaries(const std::string& path);

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace platform::posix
