// Pelmorix.dll's registration by a user who may not change the machine's classes, as a per-user installation
// runs it. Under Wine the user is an administrator, so the machine's classes are replaced for this process
// (RegOverridePredefKey) by a key whose security refuses writes to everyone; DllRegisterServer must then
// write the classes below HKEY_CURRENT_USER\Software\Classes, and DllUnregisterServer remove them from there.
// Usage: PerUserCheck.exe DLL CLSID PROGID   (prints "N passed, N failed")
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

int passed = 0;
int failed = 0;

void Check(const char* what, bool ok) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL %s\n", what);
    }
}

// The default value of HKEY_CURRENT_USER\key, empty when absent.
std::wstring UserValue(const std::wstring& key) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return L"";
    return data;
}

bool UserKeyExists(const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

const wchar_t* const FakeMachine = L"Software\\PelmorixPerUserCheck";

bool SetAccess(HKEY key, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    const bool ok = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return ok;
}

// HKEY_LOCAL_MACHINE of this process, for the length of one call: a key whose Software\Classes nobody may
// write.
class ReadOnlyMachine {
public:
    ReadOnlyMachine() {
        HKEY classes = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(FakeMachine) + L"\\Software\\Classes").c_str(), 0, nullptr,
                            0, KEY_READ | WRITE_DAC, nullptr, &classes, nullptr) != ERROR_SUCCESS)
            return;
        // Deny setting values and creating subkeys to everyone; allow the rest.
        const bool denied = SetAccess(classes, L"D:(D;;0x6;;;WD)(A;;KA;;;WD)");
        RegCloseKey(classes);
        if (!denied || RegOpenKeyExW(HKEY_CURRENT_USER, FakeMachine, 0, KEY_ALL_ACCESS, &machine_) != ERROR_SUCCESS)
            return;
        ok_ = RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_) == ERROR_SUCCESS;
    }
    ReadOnlyMachine(const ReadOnlyMachine&) = delete;
    ReadOnlyMachine& operator=(const ReadOnlyMachine&) = delete;
    ~ReadOnlyMachine() {
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        if (machine_) RegCloseKey(machine_);
    }

    bool Ok() const { return ok_; }

private:
    HKEY machine_ = nullptr;
    bool ok_ = false;
};

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

// Calls the entry point `name`, with the machine's classes read-only unless `machineRights`.
HRESULT CallEntry(HMODULE dll, const char* name, bool machineRights = false) {
    auto entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
    if (!entry) return E_NOTIMPL;
    if (machineRights) return entry();
    ReadOnlyMachine machine;
    if (!machine.Ok()) return E_UNEXPECTED;
    // The override is real: the machine's classes refuse a write.
    HKEY probe = nullptr;
    LSTATUS s = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, KEY_READ | KEY_WRITE, &probe);
    if (probe) RegCloseKey(probe);
    Check("the machine's classes refuse writes for the check", s == ERROR_ACCESS_DENIED);
    return entry();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::printf("usage: PerUserCheck.exe DLL CLSID PROGID\n");
        return 2;
    }
    const std::wstring dllPath = argv[1], clsid = argv[2], progId = argv[3];
    const std::wstring classKey = L"Software\\Classes\\CLSID\\" + clsid;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HMODULE dll = LoadLibraryW(dllPath.c_str());
    Check("the DLL loads", dll != nullptr);
    if (dll) {
        HRESULT hr = CallEntry(dll, "DllRegisterServer");
        Check("DllRegisterServer succeeds without the machine's rights", hr == S_OK);
        Check("the class's server is recorded for the user", UserValue(classKey + L"\\InprocServer32") == dllPath);
        Check("the ProgID is recorded for the user", UserValue(L"Software\\Classes\\" + progId + L"\\CLSID") == clsid);
        Check("nothing was written to the machine's classes",
              !UserKeyExists(std::wstring(FakeMachine) + L"\\Software\\Classes\\CLSID"));

        hr = CallEntry(dll, "DllUnregisterServer");
        Check("DllUnregisterServer succeeds without the machine's rights", hr == S_OK);
        Check("the user's class key is gone", !UserKeyExists(classKey));
        Check("the user's ProgID key is gone", !UserKeyExists(L"Software\\Classes\\" + progId));

        // Removed by someone with the machine's rights (an administrator's uninstaller), the user's own
        // registration goes too: it would hide the machine's.
        hr = CallEntry(dll, "DllRegisterServer");
        Check("registered for the user again", hr == S_OK && !UserValue(classKey + L"\\InprocServer32").empty());
        hr = CallEntry(dll, "DllUnregisterServer", true);
        Check("DllUnregisterServer with the machine's rights succeeds", hr == S_OK);
        Check("and removes the user's class key", !UserKeyExists(classKey));
        Check("and the user's ProgID key", !UserKeyExists(L"Software\\Classes\\" + progId));
        FreeLibrary(dll);
    }
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(FakeMachine) + L"\\Software\\Classes").c_str(), 0, WRITE_DAC,
                      &classes) == ERROR_SUCCESS) {
        SetAccess(classes, L"D:(A;;KA;;;WD)");
        RegCloseKey(classes);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, FakeMachine);
    RegDeleteKeyW(HKEY_CURRENT_USER, FakeMachine);
    CoUninitialize();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
