#pragma once
// The component's version information, stored as JSON in the section ".pelmorix.version" of the library file:
//
//   { "format": "pelmorix-version", "formatVersion": 1,
//     "fileVersion": [1, 5704, 0, 1], "productVersion": [1, 5704, 0, 1],
//     "fileType": "dll", "fileOs": "linux",
//     "stringTables": [ { "language": 1033, "codePage": 1200,
//                         "strings": [ ["CompanyName", "..."], ["FileVersion", "1.5704.0001"], ... ] } ] }
//
// One string table, US English (1033), Unicode code page (1200); the strings keep their order.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmorix::library {

inline constexpr std::string_view VersionSection = ".pelmorix.version";

struct VersionInfo {
    std::array<uint16_t, 4> fileVersion{};
    std::array<uint16_t, 4> productVersion{};
    std::string fileType;  // "dll"
    std::string fileOs;
    uint16_t language = 0;
    uint16_t codePage = 0;
    std::vector<std::pair<std::string, std::string>> strings;
};

VersionInfo ComponentVersionInfo();
std::string VersionInfoToJson(const VersionInfo& info);

}  // namespace pelmorix::library
