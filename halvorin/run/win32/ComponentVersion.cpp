// The Windows form: the component is the DLL the system's class registration names for the ProgID.
#include "halvorin/run/ComponentVersion.h"

#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

#include "halvorin/automation/Registrar.h"
#include "halvorin/util/OsFiles.h"
#include "platform/ScriptError.h"

namespace halvorin::run {

std::string ProgramVersion() {
    return HALVORIN_VERSION;
}

std::string ComponentVersion(const std::string& progId) {
    CLSID classId{};
    if (FAILED(CLSIDFromProgID(util::os::WidePath(progId).c_str(), &classId))) return {};
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(classId, &text))) return {};
    const std::wstring key = L"CLSID\\" + std::wstring(text) + L"\\InprocServer32";
    CoTaskMemFree(text);
    wchar_t path[MAX_PATH * 2] = {};
    LONG size = sizeof path;
    if (RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), path, &size) != ERROR_SUCCESS) return {};
    try {
        return automation::LibraryFileVersion(util::os::Utf8(path));
    } catch (const platform::ScriptError&) {
        return {};
    }
}

}  // namespace halvorin::run
