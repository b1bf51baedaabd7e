/* A self-registering DLL whose registration writes one key and then fails, as a DLL without the rights it
   needs would: the installer built around it must report the failure and leave nothing behind. */
#include <windows.h>

#define FIXTURE_KEY L"Pelmorix.RefusingRegistration"

HRESULT __stdcall DllRegisterServer(void) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, FIXTURE_KEY, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) == ERROR_SUCCESS)
        RegCloseKey(key);
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
}

HRESULT __stdcall DllUnregisterServer(void) {
    LSTATUS s = RegDeleteKeyW(HKEY_CLASSES_ROOT, FIXTURE_KEY);
    return s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(s);
}
