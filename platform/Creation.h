#pragma once
// Component creation: class factories, the registry of classes and ProgIDs, libraries loaded on demand,
// classes a running program offers itself, and the running object table.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Dispatch.h"
#include "platform/Object.h"

namespace platform {

struct ClassFactory : Unknown {
    static constexpr Guid Iid = GuidOf("{00000001-0000-0000-C000-000000000046}");
    using Base = Unknown;
    // A new object offering `iid`, or a failure status (status::NoInterface, or Exception with `error`).
    virtual Status CreateInstance(const Guid& iid, Unknown** result, ErrorInfo* error) noexcept = 0;
    virtual Status LockServer(bool lock) noexcept = 0;
};

// The four entry points of an in-process library, looked up by name.
using DllCanUnloadNowFn = Status (*)();  // status::Ok when it may be unloaded, 1 (S_FALSE) otherwise
using DllGetClassObjectFn = Status (*)(const Guid& clsid, const Guid& iid, void** result);
using DllRegisterServerFn = Status (*)();
using DllUnregisterServerFn = Status (*)();
constexpr Status StatusFalse = 1;

// Registry layout, in the user store (key paths below "Software/Classes"):
//   <ProgID>/CLSID                      (default value) = "{clsid}"
//   CLSID/{clsid}/InprocServer32        (default value) = library path, "ThreadingModel" = "Apartment"
//   CLSID/{clsid}/ProgID                (default value) = ProgID
//   CLSID/{clsid}/TypeLib               (default value) = "{libid}"
//   TypeLib/{libid}/1.0/0/<platform>    (default value) = library path
//   Interface/{iid}/ProxyStubClsid32    (default value) = the standard automation marshaller
inline constexpr std::string_view ClassesRoot = "Software/Classes";

// The class id registered for a ProgID: classes offered by the running program first, then the registry.
// 429 naming the ProgID when neither knows it.
PLATFORM_API Guid ClassIdFromProgId(std::string_view progId);

// A new object of a class, as interface I. Failures of any kind are 429, the description naming the
// class (and the library path when it is the library that failed).
PLATFORM_API Ref<Unknown> CreateInstance(const Guid& clsid);
PLATFORM_API Ref<Unknown> CreateObject(std::string_view progId);
template <class I>
Ref<I> CreateObjectAs(std::string_view progId) {
    return CreateObject(progId).As<I>();
}

// A class the running program serves itself, for as long as the returned registration lives.
class PLATFORM_API ClassRegistration {
public:
    ClassRegistration() = default;
    ClassRegistration(const Guid& clsid, std::string progId, Ref<ClassFactory> factory);
    ClassRegistration(ClassRegistration&&) noexcept;
    ClassRegistration& operator=(ClassRegistration&&) noexcept;
    ~ClassRegistration();

private:
    Guid clsid_;
    bool active_ = false;
};

// A factory making objects of T (default-constructed by MakeObject<T>()).
template <class T>
class SimpleFactory : public Object<ClassFactory> {
public:
    Status CreateInstance(const Guid& iid, Unknown** result, ErrorInfo* error) noexcept override {
        return CallGuarded(
            [&] {
                Ref<T> object = MakeObject<T>();
                *result = object->QueryInterface(iid);
                if (!*result) throw StandardError(errors::TypeMismatch);
            },
            error, "");
    }
    Status LockServer(bool) noexcept override { return status::Ok; }
};

// Unloads every library loaded by CreateInstance whose DllCanUnloadNow agrees.
PLATFORM_API void FreeUnusedLibraries();
// Libraries loaded at the moment (paths), for tests and the automate client.
PLATFORM_API std::vector<std::string> LoadedLibraries();

// --- running object table ---

// Registers `object` as the running instance of a ProgID for as long as the registration lives.
class PLATFORM_API ActiveObjectRegistration {
public:
    ActiveObjectRegistration() = default;
    ActiveObjectRegistration(std::string progId, Ref<Unknown> object);
    ActiveObjectRegistration(ActiveObjectRegistration&&) noexcept;
    ActiveObjectRegistration& operator=(ActiveObjectRegistration&&) noexcept;
    ~ActiveObjectRegistration();

private:
    std::string progId_;
};

// The running instance registered under a ProgID; 429 when none runs. Never starts one.
PLATFORM_API Ref<Unknown> GetActiveObject(std::string_view progId);

}  // namespace platform
