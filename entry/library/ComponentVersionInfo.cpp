#include "entry/library/ComponentVersionInfo.h"

#include <cstdio>

namespace pelmorix::library {

namespace {

// The project's version, handed down by the build.
constexpr std::array<uint16_t, 4> ComponentVersion{PELMORIX_VERSION_MAJOR, PELMORIX_VERSION_MINOR,
                                                   PELMORIX_VERSION_PATCH, PELMORIX_VERSION_TWEAK};

// The text form shows major, minor and the revision in four digits: 1.5704.0.1 is "1.5704.0001".
std::string VersionText(const std::array<uint16_t, 4>& v) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%04u", unsigned{v[0]}, unsigned{v[1]}, unsigned{v[3]});
    return text;
}

}  // namespace

platform::VersionInfo ComponentVersionInfo() {
    platform::VersionInfo info;
    info.fileVersion = ComponentVersion;
    info.productVersion = ComponentVersion;
    info.fileType = "dll";
    info.fileOs = "linux";
    info.language = 1033;
    info.codePage = 1200;
    std::string version = VersionText(ComponentVersion);
    info.strings = {
        {"CompanyName", "Pelmorix project team"},
        {"Comments", "XIC overlay of the base peak masses of a selected time region"},
        {"FileVersion", version},
        {"ProductVersion", version},
        {"ProductName", "Pelmorix"},
        {"InternalName", "Pelmorix"},
        {"OriginalFilename", "Pelmorix.dll"},
        {"OLESelfRegister", ""},  // marks the library as self-registering
    };
    return info;
}

}  // namespace pelmorix::library
