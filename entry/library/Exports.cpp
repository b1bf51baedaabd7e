// The four entry points of the component library; the linker's version script keeps everything else
// hidden. No exception crosses them: each answers with a status.
#include <new>

#include "entry/library/PublicClassFactory.h"
#include "entry/library/Registration.h"
#include "platform/LibraryResources.h"
#include "settings/ComponentObjects.h"

namespace {

using platform::Status;
namespace status = platform::status;

// Registration records the file this code was loaded from.
std::string OwnLibraryPath() {
    return platform::LibraryPathContaining(reinterpret_cast<const void*>(&OwnLibraryPath));
}

}  // namespace

extern "C" {

Status DllCanUnloadNow() {
    return pelmorix::LiveComponentObjects() == 0 && pelmorix::library::ServerLocks() == 0 ? status::Ok
                                                                                          : platform::StatusFalse;
}

Status DllGetClassObject(const platform::Guid& clsid, const platform::Guid& iid, void** result) {
    if (!result) return status::Fail;
    *result = nullptr;
    const pelmorix::library::PublicClass* c = pelmorix::library::FindPublicClass(clsid);
    if (!c) return status::ClassNotAvailable;
    Status s = platform::CallReturningStatus(
        [&] {
            auto factory = platform::MakeObject<pelmorix::library::PublicClassFactory>(*c);
            // Hand out the pointer of the interface asked for, not merely of the object.
            if (iid == platform::ClassFactory::Iid)
                *result = static_cast<platform::ClassFactory*>(factory.Detach());
            else if (iid == platform::Unknown::Iid)
                *result = static_cast<platform::Unknown*>(factory.Detach());
        },
        status::Fail);
    if (s != status::Ok) return s;
    return *result ? status::Ok : status::NoInterface;
}

Status DllRegisterServer() {
    std::string path;
    if (Status s = platform::CallReturningStatus([&] { path = OwnLibraryPath(); }, status::Fail); s != status::Ok)
        return s;
    return pelmorix::library::RegisterServer(path);
}

Status DllUnregisterServer() {
    std::string path;
    if (Status s = platform::CallReturningStatus([&] { path = OwnLibraryPath(); }, status::Fail); s != status::Ok)
        return s;
    return pelmorix::library::UnregisterServer(path);
}

}  // extern "C"
