// The in-process server's entry work over the platform's component technology.
#include "platform/InprocServer.h"

#include <cstddef>
#include <utility>

#include "platform/Forms.h"
#include "platform/win32/ComObjects.h"
#include "platform/win32/Win32.h"
#include "platform/win32/WindowsUi.h"

namespace platform::inproc {

// The system hands its GUIDs to the entry points, which read them as Guid.
static_assert(sizeof(Guid) == sizeof(GUID) && offsetof(Guid, data1) == offsetof(GUID, Data1) &&
              offsetof(Guid, data2) == offsetof(GUID, Data2) && offsetof(Guid, data3) == offsetof(GUID, Data3) &&
              offsetof(Guid, data4) == offsetof(GUID, Data4));

void ModuleNotice(void* module, unsigned long reason) noexcept {
    // Thread notices and the detach fall through here, so only the load of the module does any
    // work.
    if (reason != DLL_PROCESS_ATTACH) return;
    win32::SetServerModule(static_cast<HMODULE>(module));
    // Thread attach and detach notices would be ignored above anyway, so the loader is told to
    // stop sending them.
    DisableThreadLibraryCalls(static_cast<HMODULE>(module));
}

int64_t ServerLocks() noexcept {
    return win32::ServerLocks();
}

Status GetClassObject(const ServedClass& c, const Guid& iid, void** result) noexcept {
    try {
        // Installed before the factory is made, and only when none is set, so a backend already
        // chosen stays in place.
        if (!GetUiBackend()) SetUiBackend(win32::NewWindowsUi());
        IClassFactory* factory = win32::NewClassFactory(c);
        if (!factory) return E_OUTOFMEMORY;
        HRESULT hr = factory->QueryInterface(win32::ToGuid(iid), result);
        // Drops the creation reference: after a successful query the caller's own reference keeps
        // the factory alive, after a failed one this releases it.
        factory->Release();
        return hr;
    } catch (...) {
        // An exception leaving this noexcept function would end the host process, so it becomes a
        // status instead.
        return win32::StatusOfCaught(std::current_exception());
    }
}

Status RegisterServer(std::span<const ServedClass> classes) noexcept {
    return win32::RegisterServer(classes);
}

Status UnregisterServer(std::span<const ServedClass> classes) noexcept {
    return win32::UnregisterServer(classes);
}

Status StatusOfCaught(std::exception_ptr caught) noexcept {
    return win32::StatusOfCaught(std::move(caught));
}

}  // namespace platform::inproc
