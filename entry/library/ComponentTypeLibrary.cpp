/*
 * Builds the type library description in memory from the classes that PublicClasses lists. Each
 * class yields two entries made from one interface description, so the default interface name and
 * GUID in the class entry match the interface entry before it. Members are copied from that same
 * description and need no second list here.
 */
#include "entry/library/ComponentTypeLibrary.h"

#include "entry/library/PublicClasses.h"

namespace pelmorix::library {

namespace {

using platform::TypeDescription;

// The standard automation library, which holds the dispatch interface the public interfaces derive from.
constexpr platform::Guid StandardLibraryId = platform::GuidOf("{00020430-0000-0000-C000-000000000046}");

TypeDescription InterfaceType(const platform::InterfaceDescription& interface) {
    TypeDescription type;
    type.kind = TypeDescription::Kind::Interface;
    type.name = interface.name;
    type.guid = interface.iid;
    type.flags = {"dual", "hidden", "nonextensible", "oleautomation"};
    type.baseName = "IDispatch";
    type.baseGuid = platform::Dispatch::Iid;
    type.members = interface.members;
    return type;
}

TypeDescription ClassType(const PublicClass& c) {
    TypeDescription type;
    type.kind = TypeDescription::Kind::CoClass;
    type.name = c.name;
    type.guid = c.classId;
    type.flags = {"creatable"};
    type.defaultInterfaceName = c.defaultInterface().name;
    type.defaultInterfaceGuid = c.defaultInterface().iid;
    return type;
}

}  // namespace

platform::TypeLibrary ComponentTypeLibrary() {
    platform::TypeLibrary library;
    library.name = std::string(TypeLibraryName);
    library.libId = TypeLibraryId;
    library.majorVersion = 1;
    library.minorVersion = 0;
    library.lcid = 0;
    library.targetPlatform = std::string(platform::TypeLibraryPlatform);
    // The interface entries name IDispatch as their base without describing it; this reference
    // leads to the library that does.
    library.references.push_back({"stdole", StandardLibraryId, 2, 0, 0});
    for (const auto& c : PublicClasses()) {
        library.types.push_back(InterfaceType(c.defaultInterface()));
        library.types.push_back(ClassType(c));
    }
    return library;
}

}  // namespace pelmorix::library
