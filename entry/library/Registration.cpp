/*
 * Writes and removes the component's registry entries, guided by the type library read back from
 * the library file. RegisterServer and UnregisterServer both start with ReadChecked and touch the
 * store only when it succeeds. WriteRegistration and RemoveRegistration then walk the same list of
 * types, so a key added to the first needs its removal in the second. Exceptions become statuses,
 * with one fallback for the reading step and another for the store step.
 */
#include "entry/library/Registration.h"

#include <new>

#include "entry/library/PublicClasses.h"
#include "platform/Creation.h"
#include "platform/Store.h"
#include "platform/TypeLibrary.h"

namespace pelmorix::library {

namespace {

using platform::TypeDescription;
using platform::TypeLibrary;
using Kind = TypeDescription::Kind;

std::string Key(std::string_view tail) {
    return std::string(platform::ClassesRoot) + "/" + std::string(tail);
}

// The embedded type library and the classes compiled into the library must agree, or the registry would
// name classes the factories cannot make.
const PublicClass& ClassOf(const TypeDescription& type, const std::string& libraryPath) {
    const PublicClass* c = FindPublicClass(type.guid);
    if (!c)
        throw platform::ScriptError(platform::errors::FileAccess,
                                    "the type library of '" + libraryPath + "' describes class " + type.name + " " +
                                        type.guid.ToString() + ", which it does not serve");
    return *c;
}

// The version is part of the key, so versions of one library id sit side by side and can be
// removed separately.
std::string TypeLibraryKey(const TypeLibrary& library) {
    return Key("TypeLib/" + library.libId.ToString() + "/" + library.VersionText());
}

// "/opt/app/lib.so" gives "/opt/app". A file directly under the root, or a path without a slash,
// gives "/", never an empty string.
std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The type library in the file, checked against the classes compiled in before anything is written.
platform::Status ReadChecked(const std::string& libraryPath, TypeLibrary& library) noexcept {
    return platform::CallReturningStatus(
        [&] {
            library = platform::ReadTypeLibrary(libraryPath);
            // Checking the classes here keeps ClassOf from failing later, when part of the keys
            // would already be written or removed.
            for (const auto& type : library.types)
                if (type.kind == Kind::CoClass) ClassOf(type, libraryPath);
        },
        TypeLibraryRegistrationFailed);
}

void WriteRegistration(const TypeLibrary& library, const std::string& libraryPath) {
    platform::UserStore store = platform::UserStore::Current();
    const std::string libId = library.libId.ToString();
    const std::string libKey = TypeLibraryKey(library);
    store.Write(libKey, "", library.name);
    store.Write(libKey + "/FLAGS", "", "0");
    store.Write(libKey + "/HELPDIR", "", Folder(libraryPath));
    store.Write(libKey + "/" + std::to_string(library.lcid) + "/" + std::string(platform::TypeLibraryPlatform), "",
                libraryPath);

    for (const auto& type : library.types) {
        const std::string guid = type.guid.ToString();
        if (type.kind == Kind::Interface) {
            const std::string key = Key("Interface/" + guid);
            store.Write(key, "", type.name);
            store.Write(key + "/ProxyStubClsid32", "", StandardMarshallerClassId);
            store.Write(key + "/TypeLib", "", libId);
            store.Write(key + "/TypeLib", "Version", library.VersionText());
            continue;
        }
        // Whatever is not an interface is handled as a class. Its ProgID comes from the compiled
        // class table, matched by GUID, and not from the type library.
        const std::string progId(ClassOf(type, libraryPath).progId);
        const std::string key = Key("CLSID/" + guid);
        store.Write(key, "", progId);
        store.Write(key + "/InprocServer32", "", libraryPath);
        store.Write(key + "/InprocServer32", "ThreadingModel", "Apartment");
        store.Write(key + "/ProgID", "", progId);
        store.Write(key + "/TypeLib", "", libId);
        // These two keys lead from the ProgID to the class id, the reverse of the ProgID key under
        // CLSID. RemoveRegistration reads the second one to decide whether the name still belongs
        // to this class.
        store.Write(Key(progId), "", progId);
        store.Write(Key(progId + "/CLSID"), "", guid);
    }
}

// The ids to remove come from the library file, so unregistering needs that file to be still
// readable.
void RemoveRegistration(const TypeLibrary& library, const std::string& libraryPath) {
    platform::UserStore store = platform::UserStore::Current();
    for (const auto& type : library.types) {
        const std::string guid = type.guid.ToString();
        if (type.kind == Kind::Interface) {
            store.DeleteTree(Key("Interface/" + guid));
            continue;
        }
        const std::string progId(ClassOf(type, libraryPath).progId);
        // The ProgID may meanwhile name another component's class: that registration is not ours to remove.
        std::optional<std::string> registered = store.Read(Key(progId + "/CLSID"), "");
        // Text that does not parse as a GUID yields an empty optional, which equals no GUID, so
        // the ProgID key is then kept.
        if (registered && platform::Guid::Parse(*registered) == type.guid) store.DeleteTree(Key(progId));
        store.DeleteTree(Key("CLSID/" + guid));
    }
    store.DeleteTree(TypeLibraryKey(library));
    // Other versions of the type library may be registered beside this one.
    const std::string idKey = Key("TypeLib/" + library.libId.ToString());
    // This runs after the version key is deleted, since that key would otherwise count as a subkey
    // and keep the parent alive.
    if (store.KeyExists(idKey) && store.SubKeys(idKey).empty() && store.Values(idKey).empty()) store.DeleteTree(idKey);
}

}  // namespace

platform::Status RegisterServer(const std::string& libraryPath) noexcept {
    TypeLibrary library;
    if (platform::Status s = ReadChecked(libraryPath, library); s != platform::status::Ok) return s;
    return platform::CallReturningStatus([&] { WriteRegistration(library, libraryPath); }, ClassRegistrationFailed);
}

platform::Status UnregisterServer(const std::string& libraryPath) noexcept {
    TypeLibrary library;
    if (platform::Status s = ReadChecked(libraryPath, library); s != platform::status::Ok) return s;
    return platform::CallReturningStatus([&] { RemoveRegistration(library, libraryPath); }, ClassRegistrationFailed);
}

}  // namespace pelmorix::library
