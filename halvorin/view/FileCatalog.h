#pragma once
// The files a viewer may open: those given on its command line and the data files inside the folders
// given there. Everything is compared as canonical paths, so neither ".." nor a symbolic link leads out.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvorin::view {

class FileCatalog {
public:
    // Throws std::invalid_argument naming a path that is neither a file nor a folder.
    explicit FileCatalog(const std::vector<std::string>& paths);

    struct Listing {
        std::vector<std::string> files;
        // Data files whose paths are not UTF-8, so that no page can name them to open them: shown with their
        // ill-formed bytes as \xHH.
        std::vector<std::string> unshown;
    };
    // The given files, then the mzML, mzML.gz and mzXML files under the given folders (recursively),
    // canonical and sorted, without duplicates. Reads the folders afresh on each call.
    Listing List() const;

    // The canonical path of `path` when it may be opened: an existing regular file that is one of the given
    // files, or a data file inside one of the given folders. Empty otherwise.
    std::optional<std::string> Resolve(const std::string& path) const;

private:
    std::vector<std::filesystem::path> files_;
    std::vector<std::filesystem::path> folders_;
};

// Whether the name ends in .mzML, .mzML.gz or .mzXML (any case).
bool IsDataFileName(const std::filesystem::path& path);

}  // namespace halvorin::view
