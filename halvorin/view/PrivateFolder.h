#pragma once
// Folders of the viewer's own under the temporary folder (TMPDIR), which other local users share: each is
// made fresh with an unpredictable name, and only its user may enter it.
#include <filesystem>
#include <string>

namespace halvorin::view {

// Makes TMPDIR/PREFIXxxxxxx with mkdtemp (mode 0700) and checks it. Throws std::runtime_error saying why.
std::filesystem::path MakePrivateTempFolder(const std::string& prefix);

// Throws std::runtime_error unless `folder` is a folder (not a link to one) of this user that nobody else
// may read, write or enter.
void CheckPrivateFolder(const std::filesystem::path& folder);

// Removes the folder and what it holds when it goes.
class PrivateTempFolder {
public:
    explicit PrivateTempFolder(const std::string& prefix) : path_(MakePrivateTempFolder(prefix)) {}
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace halvorin::view
