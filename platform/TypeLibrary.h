#pragma once
// A type library: the description of a component's public interfaces and classes that the registry points
// to and late-bound clients read. It is generated from the same member descriptions the classes dispatch
// with (platform/Dispatch.h) and stored as JSON in the resource TypeLibraryResource of the library file:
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
// Type names are those of TypeName(VarType). A parameter's flags follow from byRef: ["in"], or ["in", "out"]
// by reference. Help strings and help files are absent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Export.h"
#include "platform/Guid.h"

namespace platform {

inline constexpr std::string_view TypeLibraryResource = ".pelmorix.typelib";
// The platform key under TypeLib/{libid}/<version>/<lcid>/ that names the library file.
inline constexpr std::string_view TypeLibraryPlatform = "linux";

struct TypeLibraryReference {
    std::string name;
    Guid libId;
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
    uint32_t lcid = 0;
};

struct TypeDescription {
    enum class Kind { Interface, CoClass };
    Kind kind = Kind::Interface;
    std::string name;
    Guid guid;
    std::vector<std::string> flags;
    // Interfaces: the base interface and the members in interface order.
    std::string baseName;
    Guid baseGuid;
    std::vector<MemberDescription> members;
    // Classes: the default interface.
    std::string defaultInterfaceName;
    Guid defaultInterfaceGuid;
};

struct TypeLibrary {
    std::string name;
    Guid libId;
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
    uint32_t lcid = 0;
    std::string targetPlatform;  // "platform" in the JSON: TypeLibraryPlatform for the libraries of this system
    std::vector<TypeLibraryReference> references;
    std::vector<TypeDescription> types;

    PLATFORM_API std::string VersionText() const;  // "1.0"
    // The type with that GUID, or nullptr.
    PLATFORM_API const TypeDescription* FindType(const Guid& guid) const;
};

// The names the type library gives value types ("Int16", "Variant", ...) and member kinds ("propget", ...).
PLATFORM_API std::string_view TypeName(VarType type);
PLATFORM_API std::string_view KindName(InvokeKind kind);

// Raises errors::InvalidArgument naming the member when the library breaks a rule of dispatch: a member at
// the default id 0, one name under two ids, two members of one kind under one id, or a class whose default
// interface the library does not hold.
PLATFORM_API void CheckTypeLibrary(const TypeLibrary& library);

PLATFORM_API std::string TypeLibraryToJson(const TypeLibrary& library);
// Raises errors::FileAccess naming the library file `libraryPath` the text came from, the place of the fault
// and what is wrong, when the text is not a well-formed type library.
PLATFORM_API TypeLibrary TypeLibraryFromJson(std::string_view json, const std::string& libraryPath);
// The type library in the resource of a library file; errors::FileAccess as for either part.
PLATFORM_API TypeLibrary ReadTypeLibrary(const std::string& libraryPath);

}  // namespace platform
