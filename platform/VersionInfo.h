#pragma once
// The version information of a library file, stored as JSON in its resource VersionResource:
//
//   { "format": "pelmorix-version", "formatVersion": 1,
//     "fileVersion": [1, 5704, 0, 1], "productVersion": [1, 5704, 0, 1],
//     "fileType": "dll", "fileOs": "linux",
//     "stringTables": [ { "language": 1033, "codePage": 1200,
//                         "strings": [ ["CompanyName", "..."], ["FileVersion", "1.5704.0001"], ... ] } ] }
//
// Exactly one string table; its strings keep their order.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Export.h"

namespace platform {

inline constexpr std::string_view VersionResource = ".pelmorix.version";

struct VersionInfo {
    std::array<uint16_t, 4> fileVersion{};
    std::array<uint16_t, 4> productVersion{};
    std::string fileType;  // "dll"
    std::string fileOs;
    uint16_t language = 0;
    uint16_t codePage = 0;
    std::vector<std::pair<std::string, std::string>> strings;

    PLATFORM_API std::optional<std::string> String(std::string_view key) const;
};

PLATFORM_API std::string VersionInfoToJson(const VersionInfo& info);
// Raises errors::FileAccess naming the library file `libraryPath` the text came from, the place of the fault
// and what is wrong, when the text is not well-formed version information.
PLATFORM_API VersionInfo VersionInfoFromJson(std::string_view json, const std::string& libraryPath);
PLATFORM_API VersionInfo ReadVersionInfo(const std::string& libraryPath);

}  // namespace platform
