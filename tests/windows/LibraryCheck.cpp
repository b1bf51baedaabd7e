// Checks of Pelmorix.dll that need no registration and no script engine: its exports, version resource,
// embedded type library, unloading rule and error convention, seen as a client process sees them.
// Usage: LibraryCheck.exe PATH\Pelmorix.dll. Prints "N passed, N failed".
#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int passed = 0;
int failed = 0;

void Check(const char* name, bool condition) {
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL %s\n", name);
    }
}

std::wstring VersionString(const std::wstring& dll, const wchar_t* key, bool& found) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    std::string data(size, '\0');
    found = false;
    if (size == 0 || !GetFileVersionInfoW(dll.c_str(), 0, size, data.data())) return {};
    std::wstring path = L"\\StringFileInfo\\040904B0\\" + std::wstring(key);
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), path.c_str(), &value, &length)) return {};
    found = true;
    return length ? std::wstring(static_cast<wchar_t*>(value)) : std::wstring();
}

void CheckVersion(const std::wstring& dll) {
    struct Entry {
        const wchar_t* key;
        const wchar_t* value;  // nullptr: present and not empty
    };
    const Entry entries[] = {
        {L"FileVersion", L"1.5704.0001"},
        {L"ProductVersion", L"1.5704.0001"},
        {L"ProductName", L"Pelmorix"},
        {L"InternalName", L"Pelmorix"},
        {L"OriginalFilename", L"Pelmorix.dll"},
        {L"OLESelfRegister", L""},
        {L"CompanyName", nullptr},
        {L"Comments", nullptr},
    };
    for (const Entry& e : entries) {
        bool found = false;
        std::wstring value = VersionString(dll, e.key, found);
        bool ok = found && (e.value ? value == e.value : !value.empty());
        std::string name = "version string " + std::string(e.key, e.key + wcslen(e.key));
        Check(name.c_str(), ok);
    }
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    std::string data(size, '\0');
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    bool ok = GetFileVersionInfoW(dll.c_str(), 0, size, data.data()) &&
              VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed;
    Check("fixed version 1.5704.0.1",
          ok && fixed->dwFileVersionMS == MAKELONG(5704, 1) && fixed->dwFileVersionLS == MAKELONG(1, 0) &&
              fixed->dwProductVersionMS == MAKELONG(5704, 1) && fixed->dwProductVersionLS == MAKELONG(1, 0));
    Check("file type dll, 32-bit Windows", ok && fixed->dwFileType == VFT_DLL && fixed->dwFileOS == VOS__WINDOWS32);
}

void CheckTypeLibrary(const std::wstring& dll) {
    ITypeLib* library = nullptr;
    if (FAILED(LoadTypeLibEx(dll.c_str(), REGKIND_NONE, &library))) {
        Check("type library loads from the resource", false);
        return;
    }
    BSTR name = nullptr;
    library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
    TLIBATTR* attributes = nullptr;
    library->GetLibAttr(&attributes);
    Check("library Pelmorix 1.0, neutral, win32", name && std::wstring(name) == L"Pelmorix" &&
                                                      attributes->wMajorVerNum == 1 && attributes->wMinorVerNum == 0 &&
                                                      attributes->lcid == 0 && attributes->syskind == SYS_WIN32);
    library->ReleaseTLibAttr(attributes);
    SysFreeString(name);

    const wchar_t* order[] = {L"_ProcessClass", L"ProcessClass", L"_MScriptPrefs", L"MScriptPrefs"};
    bool inOrder = library->GetTypeInfoCount() == 4;
    for (UINT i = 0; inOrder && i < 4; ++i) {
        BSTR typeName = nullptr;
        library->GetDocumentation(static_cast<INT>(i), &typeName, nullptr, nullptr, nullptr);
        inOrder = typeName && std::wstring(typeName) == order[i];
        SysFreeString(typeName);
    }
    Check("four types in order", inOrder);

    // The interfaces' vtable halves carry the flags; a property's get and put share one id.
    for (UINT index : {0u, 2u}) {
        ITypeInfo* info = nullptr;
        ITypeInfo* vtable = nullptr;
        HREFTYPE ref = 0;
        bool ok = SUCCEEDED(library->GetTypeInfo(index, &info)) && SUCCEEDED(info->GetRefTypeOfImplType(-1, &ref)) &&
                  SUCCEEDED(info->GetRefTypeInfo(ref, &vtable));
        TYPEATTR* attr = nullptr;
        if (ok) ok = SUCCEEDED(vtable->GetTypeAttr(&attr));
        WORD wanted = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION;
        Check(index == 0 ? "_ProcessClass: hidden dual nonextensible oleautomation"
                         : "_MScriptPrefs: hidden dual nonextensible oleautomation",
              ok && (attr->wTypeFlags & wanted) == wanted && attr->typekind == TKIND_INTERFACE);
        if (ok) {
            // An early-bound caller finds the interface's own members after IUnknown's three and IDispatch's
            // four slots.
            FUNCDESC* first = nullptr;
            const bool read = attr->cFuncs > 0 && SUCCEEDED(vtable->GetFuncDesc(0, &first));
            Check(index == 0 ? "_ProcessClass: its first member sits in vtable slot 7"
                             : "_MScriptPrefs: its first member sits in vtable slot 7",
                  read && first->oVft == 7 * static_cast<SHORT>(sizeof(void*)));
            if (first) vtable->ReleaseFuncDesc(first);
        }
        if (ok && index == 2) {
            // massTol: get then put under one id, the put taking a double by reference.
            bool shared = false;
            MEMBERID getId = -1;
            for (UINT f = 0; f < attr->cFuncs; ++f) {
                FUNCDESC* fd = nullptr;
                if (FAILED(vtable->GetFuncDesc(f, &fd))) continue;
                BSTR member = nullptr;
                vtable->GetDocumentation(fd->memid, &member, nullptr, nullptr, nullptr);
                if (member && std::wstring(member) == L"massTol") {
                    if (fd->invkind == INVOKE_PROPERTYGET) getId = fd->memid;
                    if (fd->invkind == INVOKE_PROPERTYPUT)
                        shared = fd->memid == getId && fd->cParams == 1 &&
                                 fd->lprgelemdescParam[0].tdesc.vt == VT_PTR &&
                                 fd->lprgelemdescParam[0].tdesc.lptdesc->vt == VT_R8;
                }
                SysFreeString(member);
                vtable->ReleaseFuncDesc(fd);
            }
            Check("massTol get and put share one id; the put takes double*", shared && getId > 0);
        }
        if (attr) vtable->ReleaseTypeAttr(attr);
        if (vtable) vtable->Release();
        if (info) info->Release();
    }
    library->Release();
}

using CanUnloadFn = HRESULT(WINAPI*)();
using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

HRESULT Call(IDispatch* object, const wchar_t* member, WORD flags, VARIANT* arg, VARIANT* result, EXCEPINFO* excep) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(member)};
    DISPID id = 0;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{arg, nullptr, arg ? 1u : 0u, 0};
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep, nullptr);
}

void CheckServer(HMODULE module) {
    auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!canUnload || !getClassObject) return;
    Check("unloadable when unused", canUnload() == S_OK);

    CLSID unknownClass{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    void* nothing = nullptr;
    Check("an unknown class id is refused",
          getClassObject(unknownClass, IID_IClassFactory, &nothing) == CLASS_E_CLASSNOTAVAILABLE && !nothing);

    CLSID prefsClass{};
    CLSIDFromString(L"{9857DA40-76D3-4481-ADB3-AEE17D83CA3E}", &prefsClass);
    IClassFactory* factory = nullptr;
    if (FAILED(getClassObject(prefsClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        Check("MScriptPrefs factory", false);
        return;
    }
    factory->LockServer(TRUE);
    Check("a lock keeps the library", canUnload() == S_FALSE);
    factory->LockServer(FALSE);
    Check("unlocked again", canUnload() == S_OK);

    IDispatch* prefs = nullptr;
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&prefs));
    factory->Release();
    if (!prefs) {
        Check("MScriptPrefs object", false);
        return;
    }
    Check("a live object keeps the library", canUnload() == S_FALSE);

    // A refused put: DISP_E_EXCEPTION with the number in FACILITY_CONTROL, the text, and error info.
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 0;
    EXCEPINFO excep{};
    HRESULT hr = Call(prefs, L"ADCChannel", DISPATCH_PROPERTYPUT, &arg, nullptr, &excep);
    Check("refused put: DISP_E_EXCEPTION with 0x800A0037",
          hr == DISP_E_EXCEPTION && excep.scode == static_cast<SCODE>(0x800A0037) && excep.bstrDescription &&
              std::wstring(excep.bstrDescription) == L"The valid ADC channel number is a number from 1 to 16.");
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);
    IErrorInfo* info = nullptr;
    BSTR description = nullptr;
    bool published = GetErrorInfo(0, &info) == S_OK && info && SUCCEEDED(info->GetDescription(&description)) &&
                     description &&
                     std::wstring(description) == L"The valid ADC channel number is a number from 1 to 16.";
    Check("refused put: error info published", published);
    SysFreeString(description);
    if (info) info->Release();

    ISupportErrorInfo* supports = nullptr;
    IID prefsInterface{};
    IIDFromString(L"{F2FA3FB2-9381-4874-A00B-753A99988BDE}", &prefsInterface);
    Check("ISupportErrorInfo for the interface",
          SUCCEEDED(prefs->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&supports))) &&
              supports->InterfaceSupportsErrorInfo(prefsInterface) == S_OK);
    if (supports) supports->Release();

    // A by-reference double is read through and left as it was.
    double aNum = 2.5;
    arg.vt = VT_R8 | VT_BYREF;
    arg.pdblVal = &aNum;
    VARIANT result;
    VariantInit(&result);
    bool put = Call(prefs, L"massTol", DISPATCH_PROPERTYPUT, &arg, nullptr, nullptr) == S_OK;
    bool get = Call(prefs, L"massTol", DISPATCH_PROPERTYGET | DISPATCH_METHOD, nullptr, &result, nullptr) == S_OK;
    Check("massTol put by reference, then get",
          put && get && result.vt == VT_R8 && result.dblVal == 2.5 && aNum == 2.5);

    ITypeInfo* typeInfo = nullptr;
    Check("the object describes itself", SUCCEEDED(prefs->GetTypeInfo(0, 0, &typeInfo)) && typeInfo);
    if (typeInfo) typeInfo->Release();

    prefs->Release();
    Check("unloadable after the last release", canUnload() == S_OK);
}

// What a watcher thread saw of the dialog it then closed with the frame's close command.
struct DialogSeen {
    const wchar_t* caption = nullptr;
    bool found = false;
    RECT client{};
    std::wstring focusText;
    POINT focusAt{};
};

DWORD WINAPI WatchAndClose(void* parameter) {
    auto* seen = static_cast<DialogSeen*>(parameter);
    for (int i = 0; i < 500 && !seen->found; ++i) {
        HWND dialog = FindWindowW(L"#32770", seen->caption);
        if (!dialog) {
            Sleep(10);
            continue;
        }
        if (!IsWindowVisible(dialog)) {  // still being built
            Sleep(10);
            continue;
        }
        seen->found = true;
        GetClientRect(dialog, &seen->client);
        // The focus settles once the dialog has been activated; give it a moment, not a fixed wait.
        GUITHREADINFO gui{};
        gui.cbSize = sizeof gui;
        for (int j = 0; j < 100; ++j) {
            if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gui) && gui.hwndFocus &&
                IsChild(dialog, gui.hwndFocus))
                break;
            Sleep(10);
        }
        if (gui.hwndFocus) {
            wchar_t text[64]{};
            GetWindowTextW(gui.hwndFocus, text, 64);
            seen->focusText = text;
            RECT r{};
            GetWindowRect(gui.hwndFocus, &r);
            seen->focusAt = {r.left, r.top};
            ScreenToClient(dialog, &seen->focusAt);
        }
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
    return 0;
}

// Runs `member` of `object` while a watcher looks for a dialog titled `caption` and closes it.
HRESULT CallWatched(IDispatch* object, const wchar_t* member, DialogSeen& seen, EXCEPINFO* excep) {
    HANDLE watcher = CreateThread(nullptr, 0, &WatchAndClose, &seen, 0, nullptr);
    HRESULT hr = Call(object, member, DISPATCH_METHOD, nullptr, nullptr, excep);
    WaitForSingleObject(watcher, 10000);
    CloseHandle(watcher);
    return hr;
}

void SetKeyDown(int key, bool down) {
    BYTE state[256]{};
    GetKeyboardState(state);
    state[key] = down ? 0x80 : 0;
    SetKeyboardState(state);
}

void CheckDialogs(HMODULE module) {
    auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    CLSID processClass{};
    CLSIDFromString(L"{8CE08CA8-4483-4274-BD3F-86B10D3B3E08}", &processClass);
    IClassFactory* factory = nullptr;
    IDispatch* script = nullptr;
    if (getClassObject &&
        SUCCEEDED(getClassObject(processClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&script));
        factory->Release();
    }
    if (!script) {
        Check("ProcessClass object", false);
        return;
    }

    // The preferences form is 3840 x 3975 twips; its OK button (SaveBtn) at 600, 3360 has the focus.
    DialogSeen prefs;
    prefs.caption = L"Pelmorix";
    HRESULT hr = CallWatched(script, L"ShowPrefs", prefs, nullptr);
    Check("ShowPrefs shows the dialog and returns when it is closed", hr == S_OK && prefs.found);
    Check("preferences dialog client area 256 x 265 pixels", prefs.client.right == 256 && prefs.client.bottom == 265);
    Check("the focus starts on SaveBtn", prefs.focusText == L"OK" && prefs.focusAt.x == 40 && prefs.focusAt.y == 224);

    // The description form is 5955 x 3705 twips.
    DialogSeen description;
    description.caption = L"Pelmorix Nilo Description";
    hr = CallWatched(script, L"ShowDesc", description, nullptr);
    Check("ShowDesc shows the description, 397 x 247 pixels",
          hr == S_OK && description.found && description.client.right == 397 && description.client.bottom == 247);

    // Control held while the host dispatches the pick: the preferences come first; closed by the frame, the
    // run goes on and, with no host running, fails with 334.
    SetKeyDown(VK_CONTROL, true);
    DialogSeen withControl;
    withControl.caption = L"Pelmorix";
    EXCEPINFO excep{};
    hr = CallWatched(script, L"ProcessActive", withControl, &excep);
    SetKeyDown(VK_CONTROL, false);
    Check("Control held: the preferences dialog, then the run",
          withControl.found && hr == DISP_E_EXCEPTION && excep.scode == static_cast<SCODE>(0x800A014E));
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);

    excep = {};
    hr = Call(script, L"ProcessActive", DISPATCH_METHOD, nullptr, nullptr, &excep);
    Check("no key held: no dialog, 334 at once",
          hr == DISP_E_EXCEPTION && excep.scode == static_cast<SCODE>(0x800A014E));
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);
    script->Release();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::printf("usage: LibraryCheck PATH\\Pelmorix.dll\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::wstring dll = argv[1];
    HMODULE module = LoadLibraryW(dll.c_str());
    Check("the library loads", module != nullptr);
    if (module) {
        const char* names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"};
        for (int ordinal = 1; ordinal <= 4; ++ordinal) {
            FARPROC byName = GetProcAddress(module, names[ordinal - 1]);
            FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
            std::string name = std::string(names[ordinal - 1]) + " is ordinal " + std::to_string(ordinal);
            Check(name.c_str(), byName && byName == byOrdinal);
        }
        Check("no fifth export", GetProcAddress(module, MAKEINTRESOURCEA(5)) == nullptr);
        CheckVersion(dll);
        CheckTypeLibrary(dll);
        CheckServer(module);
        CheckDialogs(module);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    CoUninitialize();
    return failed == 0 ? 0 : 1;
}
