// Libraries loaded on demand by creation are the system's to load and free on this backend.
#include <vector>

#include "platform/Creation.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32.h"
// After windows.h, which it needs.
#include <psapi.h>

namespace platform {

void FreeUnusedLibraries() {
    // No delay: a library whose DllCanUnloadNow agrees goes now, as on the other backend.
    CoFreeUnusedLibrariesEx(0, 0);
}

std::vector<std::string> LoadedLibraries() {
    // The loaded modules that are in-process servers (they export DllGetClassObject), the program aside.
    std::vector<HMODULE> modules(256);
    DWORD bytes = 0;
    for (;;) {
        const auto size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!K32EnumProcessModules(GetCurrentProcess(), modules.data(), size, &bytes)) return {};
        if (bytes <= size) break;
        modules.resize(bytes / sizeof(HMODULE));
    }
    modules.resize(bytes / sizeof(HMODULE));
    std::vector<std::string> paths;
    for (HMODULE module : modules) {
        if (module == GetModuleHandleW(nullptr) || !GetProcAddress(module, "DllGetClassObject")) continue;
        std::wstring path(MAX_PATH, L'\0');
        DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0 || n >= path.size()) continue;
        path.resize(n);
        paths.push_back(win32::Narrow(path));
    }
    return paths;
}

}  // namespace platform
