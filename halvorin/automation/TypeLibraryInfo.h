#pragma once
// What a client learns from a component library file without loading it: its type library (section
// ".pelmorix.typelib") and its version information (section ".pelmorix.version"), both JSON.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvorin::automation {

struct ParameterInfo {
    std::string name;
    std::string type;                // "Double", "String", ...
    std::vector<std::string> flags;  // "in", "out"
    bool byRef = false;
};

struct MemberInfo {
    std::string name;
    int32_t dispId = 0;
    std::string kind;    // "method", "propget" or "propput"
    std::string result;  // "Empty" when the member returns no value
    std::vector<ParameterInfo> params;
};

struct TypeInfo {
    std::string kind;  // "interface" or "coclass"
    std::string name;
    std::string guid;
    std::vector<std::string> flags;
    std::string baseName;              // interfaces
    std::vector<MemberInfo> members;   // interfaces, in interface order
    std::string defaultInterfaceName;  // classes
    std::string defaultInterfaceGuid;
};

struct ReferenceInfo {
    std::string name;
    std::string libId;
    std::string version;
};

struct TypeLibraryInfo {
    std::string name;
    std::string libId;
    std::string version;
    uint32_t lcid = 0;
    std::string platform;
    std::vector<ReferenceInfo> references;
    std::vector<TypeInfo> types;

    // The type with that GUID (any letter case), or nullptr.
    const TypeInfo* FindType(const std::string& guid) const;
};

struct VersionInformation {
    std::array<uint32_t, 4> fileVersion{};
    std::array<uint32_t, 4> productVersion{};
    std::string fileType;
    std::string fileOs;
    uint32_t language = 0;
    uint32_t codePage = 0;
    std::vector<std::pair<std::string, std::string>> strings;  // in file order

    std::optional<std::string> String(const std::string& key) const;
};

// Both raise errors::FileAccess naming the file and, for a damaged section, the place of the fault.
TypeLibraryInfo ReadTypeLibraryInfo(const std::string& libraryPath);
VersionInformation ReadVersionInformation(const std::string& libraryPath);
TypeLibraryInfo ParseTypeLibraryInfo(const std::string& json, const std::string& origin);
VersionInformation ParseVersionInformation(const std::string& json, const std::string& origin);

// The type library and the version information as a reader wants them.
void DescribeTypeLibrary(const std::string& libraryPath, std::ostream& out);

}  // namespace halvorin::automation
