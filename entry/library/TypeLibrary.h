#pragma once
// The component's type library: the description of its public interfaces and classes that the registry
// points to and late-bound clients read.
//
// It is generated at build time from the member tables the classes dispatch with, stored as JSON in the
// section ".pelmorix.typelib" of the library file, and read back from there by registration. The JSON:
//
//   {
//     "format": "pelmorix-typelib", "formatVersion": 1,
//     "name": "Pelmorix", "libid": "{...}", "version": "1.0", "lcid": 0, "platform": "linux",
//     "references": [ {"name": "stdole", "libid": "{...}", "version": "2.0", "lcid": 0} ],
//     "types": [                                   // in type library order
//       { "kind": "interface", "name": "_ProcessClass", "guid": "{iid}",
//         "flags": ["dual", "hidden", "nonextensible", "oleautomation"],
//         "base": {"name": "IDispatch", "guid": "{...}", "library": "stdole"},
//         "members": [                             // in interface order
//           { "name": "SampleStart", "dispId": 5, "kind": "method" | "propget" | "propput",
//             "result": "Empty",                   // a property get: the value's type
//             "params": [ {"name": "fileName", "type": "String", "flags": ["in", "out"], "byRef": true} ] } ] },
//       { "kind": "coclass", "name": "ProcessClass", "guid": "{clsid}", "flags": ["creatable"],
//         "interfaces": [ {"name": "_ProcessClass", "guid": "{iid}", "default": true} ] } ]
//   }
//
// Type names are those of platform::VarType ("Empty", "Int16", "Int32", "Double", "String", "Object", "Bool",
// "Variant", "Unknown"). Help strings and help files are absent. No member is the default member (id 0).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Guid.h"

namespace pelmorix::library {

inline constexpr platform::Guid TypeLibraryId = platform::GuidOf("{4A47E93F-4CC6-4A75-A88C-90CF17A29263}");
inline constexpr std::string_view TypeLibraryName = "Pelmorix";
inline constexpr std::string_view TypeLibrarySection = ".pelmorix.typelib";
// The platform key under TypeLib/{libid}/1.0/<lcid>/ that names the library file.
inline constexpr std::string_view TypeLibraryPlatform = "linux";

struct TypeLibraryReference {
    std::string name;
    platform::Guid libId;
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
    uint32_t lcid = 0;
};

struct TypeDescription {
    enum class Kind { Interface, CoClass };
    Kind kind = Kind::Interface;
    std::string name;
    platform::Guid guid;
    std::vector<std::string> flags;
    // Interfaces: the base interface and the members in interface order.
    std::string baseName;
    platform::Guid baseGuid;
    std::vector<platform::MemberDescription> members;
    // Classes: the default interface.
    std::string defaultInterfaceName;
    platform::Guid defaultInterfaceGuid;
};

struct TypeLibrary {
    std::string name;
    platform::Guid libId;
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
    uint32_t lcid = 0;
    std::vector<TypeLibraryReference> references;
    std::vector<TypeDescription> types;

    std::string VersionText() const;  // "1.0"
};

// The component's type library, built from the public classes' dispatch tables.
TypeLibrary ComponentTypeLibrary();

// Raises errors::InvalidArgument naming the member when the library breaks a rule of dispatch: a member at
// the default id 0, one name under two ids, two members of one kind under one id, or a class whose default
// interface the library does not hold.
void CheckTypeLibrary(const TypeLibrary& library);

std::string TypeLibraryToJson(const TypeLibrary& library);
// Raises errors::FileAccess naming `origin` and what is wrong when the text is not a type library.
TypeLibrary TypeLibraryFromJson(std::string_view json, const std::string& origin);

}  // namespace pelmorix::library
