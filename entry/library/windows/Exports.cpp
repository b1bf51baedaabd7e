// The four entry points of Pelmorix.dll: the component's public classes served through the platform's
// component technology. No exception crosses them: each answers with a status.
#include <vector>

#include "entry/library/PublicClasses.h"
#include "host/LateBinding.h"
#include "platform/Creation.h"
#include "platform/InprocServer.h"
#include "settings/ComponentObjects.h"

namespace {

using platform::Status;
using platform::inproc::ServedClass;
namespace status = platform::status;

const std::vector<ServedClass>& Classes() {
    static const std::vector<ServedClass> classes = [] {
        std::vector<ServedClass> out;
        for (const auto& c : pelmorix::library::PublicClasses())
            out.push_back({c.classId, std::string(c.progId), c.defaultInterface, c.create});
        return out;
    }();
    return classes;
}

}  // namespace

extern "C" {

// The system calls it as the library is loaded and unloaded; the runtime keeps the module for registration.
int PLATFORM_ENTRY_POINT DllMain(void* module, unsigned long reason, void*) {
    platform::inproc::ModuleNotice(module, reason);
    return 1;
}

Status PLATFORM_ENTRY_POINT DllCanUnloadNow() {
    return pelmorix::LiveComponentObjects() == 0 && platform::inproc::ServerLocks() == 0 ? status::Ok
                                                                                         : platform::StatusFalse;
}

Status PLATFORM_ENTRY_POINT DllGetClassObject(const platform::Guid& clsid, const platform::Guid& iid, void** result) {
    if (!result) return status::InvalidPointer;
    *result = nullptr;
    try {
        for (const ServedClass& c : Classes()) {
            if (c.classId != clsid) continue;
            // The host's objects arrive as foreign Dispatch objects: the component sees them through views.
            host::RegisterLateBoundViews();
            return platform::inproc::GetClassObject(c, iid, result);
        }
        return status::ClassNotAvailable;
    } catch (...) {
        return platform::inproc::StatusOfCaught(std::current_exception());
    }
}

Status PLATFORM_ENTRY_POINT DllRegisterServer() {
    try {
        return platform::inproc::RegisterServer(Classes());
    } catch (...) {
        return platform::inproc::StatusOfCaught(std::current_exception());
    }
}

Status PLATFORM_ENTRY_POINT DllUnregisterServer() {
    try {
        return platform::inproc::UnregisterServer(Classes());
    } catch (...) {
        return platform::inproc::StatusOfCaught(std::current_exception());
    }
}

}  // extern "C"
