// The four entry points of Pelmorix.dll: the component's public classes served through the platform's
// component technology. No exception crosses them: each answers with a status.
#include <vector>

#include "entry/library/PublicClasses.h"
#include "host/LateBinding.h"
#include "platform/Forms.h"
#include "platform/win32/ComObjects.h"
#include "platform/win32/Win32.h"
#include "platform/win32/WindowsUi.h"
#include "settings/ComponentObjects.h"

namespace {

using platform::win32::ComClass;

const std::vector<ComClass>& Classes() {
    static const std::vector<ComClass> classes = [] {
        std::vector<ComClass> out;
        for (const auto& c : pelmorix::library::PublicClasses())
            out.push_back({c.classId, std::string(c.progId), c.defaultInterface, c.create});
        return out;
    }();
    return classes;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        platform::win32::SetServerModule(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllCanUnloadNow() {
    return pelmorix::LiveComponentObjects() == 0 && platform::win32::ServerLocks() == 0 ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    try {
        for (const ComClass& c : Classes()) {
            if (platform::win32::ToGuid(c.classId) != clsid) continue;
            // Dialogs and message boxes of this process are windows from here on.
            if (!platform::GetUiBackend()) platform::SetUiBackend(platform::win32::NewWindowsUi());
            // The host's objects arrive as foreign Dispatch objects: the component sees them through views.
            host::RegisterLateBoundViews();
            IClassFactory* factory = platform::win32::NewClassFactory(c);
            if (!factory) return E_OUTOFMEMORY;
            HRESULT hr = factory->QueryInterface(iid, result);
            factory->Release();
            return hr;
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    } catch (...) {
        return platform::win32::StatusOfCaught(std::current_exception());
    }
}

STDAPI DllRegisterServer() {
    try {
        return platform::win32::RegisterServer(Classes());
    } catch (...) {
        return platform::win32::StatusOfCaught(std::current_exception());
    }
}

STDAPI DllUnregisterServer() {
    try {
        return platform::win32::UnregisterServer(Classes());
    } catch (...) {
        return platform::win32::StatusOfCaught(std::current_exception());
    }
}

}  // extern "C"
