// Checks of Pelmorix.dll that need no registration and no script engine: its exports, version resource,
// embedded type library, unloading rule and error convention, seen as a client process sees them.
// Usage: LibraryCheck.exe PATH\Pelmorix.dll. Prints "N passed, N failed"; CHECK_VERBOSE=1 lists every check.
#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The interfaces as an early-bound C++ client declares them from the type library: members after
// IDispatch's, in interface order, each returning a status. Outside the unnamed namespace: a class with
// internal linkage and no implementation in this file tells the compiler that no call on it is reachable.
struct MScriptPrefsEarly : IDispatch {
    // Declaration order is the whole contract here: the compiler turns each member into a vtable
    // slot by position. IDispatch and its base take slots 0 to 6, so SavePrefs is slot 7 and
    // get_UseADC slot 8. Inserting, dropping or reordering a line still compiles, but the later
    // calls land on the wrong function.
    virtual HRESULT STDMETHODCALLTYPE SavePrefs() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UseADC(VARIANT_BOOL* value) = 0;
    // Property puts take a pointer, just as the gets do, because the interface passes the new
    // value by reference. CheckTypeLibrary verifies this for massTol. Declared by value, the call
    // would hand over a number that the callee then reads as an address.
    virtual HRESULT STDMETHODCALLTYPE put_UseADC(VARIANT_BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_massTol(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_massTol(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BPCThreshold(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BPCThreshold(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MinMass(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MinMass(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MaxMass(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MaxMass(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ADCChannel(short* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ADCChannel(short* value) = 0;
};

struct ProcessClassEarly : IDispatch {
    // As in the struct above, position decides the slot: ProcessActive is slot 7 and SampleEnd,
    // the seventh member, slot 13.
    virtual HRESULT STDMETHODCALLTYPE ProcessActive() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowDesc() = 0;
    virtual HRESULT STDMETHODCALLTYPE BatchStart() = 0;
    virtual HRESULT STDMETHODCALLTYPE BatchEnd() = 0;
    // Both arguments go by reference, and the caller keeps ownership of the string.
    // CheckEarlyBound requires the BSTR pointer and the index to come back unchanged.
    virtual HRESULT STDMETHODCALLTYPE SampleStart(BSTR* fileName, short* sampleIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowPrefs() = 0;
    virtual HRESULT STDMETHODCALLTYPE SampleEnd(BSTR* fileName, short* sampleIndex) = 0;
};

namespace {

// Both counters change only in Check, which runs on the main thread; the watcher thread reports
// through DialogSeen instead, so no locking is needed. The exit code is derived from failed.
int passed = 0;
int failed = 0;

// A failed check is counted and the run goes on, so a caller must itself guard whatever depends on
// the result, usually by returning early. The condition is worked out before the call: if
// evaluating it crashes, no line for that check is printed.
void Check(const char* name, bool condition) {
    if (std::getenv("CHECK_VERBOSE")) std::printf("%s %s\n", condition ? "ok  " : "FAIL", name);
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
    // A missing key and a key with an empty value both return an empty string; found is what tells
    // them apart, so callers have to test it before comparing the value.
    found = false;
    if (size == 0 || !GetFileVersionInfoW(dll.c_str(), 0, size, data.data())) return {};
    // String tables are keyed by language and code page in hexadecimal: 0409 is US English and
    // 04B0 is 1200, Unicode. Strings stored under another language or code page would not be found
    // by this path.
    std::wstring path = L"\\StringFileInfo\\040904B0\\" + std::wstring(key);
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), path.c_str(), &value, &length)) return {};
    found = true;
    // The value points into data, which is destroyed on return, so the text is copied out here. A
    // length of zero is turned into an empty string without reading through the pointer.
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
        // The key is narrowed character by character, which is correct only while the keys in the
        // table are plain ASCII.
        std::string name = "version string " + std::string(e.key, e.key + wcslen(e.key));
        Check(name.c_str(), ok);
    }
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    std::string data(size, '\0');
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block "\\" yields the fixed, language-independent part of the resource. fixed
    // points into data and is null unless both calls succeed, so the two checks below test ok
    // before reading through it.
    bool ok = GetFileVersionInfoW(dll.c_str(), 0, size, data.data()) &&
              VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed;
    // MAKELONG takes the low word first. MAKELONG(5704, 1) therefore has 1 in the high word and
    // 5704 in the low, read as 1.5704, and MAKELONG(1, 0) reads as 0.1; together they make
    // 1.5704.0.1.
    Check("fixed version 1.5704.0.1",
          ok && fixed->dwFileVersionMS == MAKELONG(5704, 1) && fixed->dwFileVersionLS == MAKELONG(1, 0) &&
              fixed->dwProductVersionMS == MAKELONG(5704, 1) && fixed->dwProductVersionLS == MAKELONG(1, 0));
    Check("file type dll, 32-bit Windows", ok && fixed->dwFileType == VFT_DLL && fixed->dwFileOS == VOS__WINDOWS32);
}

void CheckTypeLibrary(const std::wstring& dll) {
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without writing it to the registry, which keeps these checks
    // free of side effects on the machine.
    if (FAILED(LoadTypeLibEx(dll.c_str(), REGKIND_NONE, &library))) {
        Check("type library loads from the resource", false);
        return;
    }
    BSTR name = nullptr;
    // Index -1 asks for the documentation of the library itself; indexes from 0 name its types, as
    // in the loop below.
    library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
    TLIBATTR* attributes = nullptr;
    library->GetLibAttr(&attributes);
    Check("library Pelmorix 1.0, neutral, win32", name && std::wstring(name) == L"Pelmorix" &&
                                                      attributes->wMajorVerNum == 1 && attributes->wMinorVerNum == 0 &&
                                                      attributes->lcid == 0 && attributes->syskind == SYS_WIN32);
    library->ReleaseTLibAttr(attributes);
    SysFreeString(name);

    const wchar_t* order[] = {L"_ProcessClass", L"ProcessClass", L"_MScriptPrefs", L"MScriptPrefs"};
    // The count is compared first, so the loop runs only when all four indexes exist. It stops at
    // the first name that differs, and inOrder then stays false.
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
        // For a dual interface, GetTypeInfo returns the dispatch view. Implementation index -1
        // leads from there to the vtable view of the same interface, which is why the check below
        // expects TKIND_INTERFACE. The three calls are chained because each needs the result of
        // the one before.
        bool ok = SUCCEEDED(library->GetTypeInfo(index, &info)) && SUCCEEDED(info->GetRefTypeOfImplType(-1, &ref)) &&
                  SUCCEEDED(info->GetRefTypeInfo(ref, &vtable));
        TYPEATTR* attr = nullptr;
        if (ok) ok = SUCCEEDED(vtable->GetTypeAttr(&attr));
        // The flags are tested as a mask: all four must be set, while further flags on the
        // interface do not fail the check.
        WORD wanted = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION;
        Check(index == 0 ? "_ProcessClass: hidden dual nonextensible oleautomation"
                         : "_MScriptPrefs: hidden dual nonextensible oleautomation",
              ok && (attr->wTypeFlags & wanted) == wanted && attr->typekind == TKIND_INTERFACE);
        if (ok) {
            // An early-bound caller finds the interface's own members after IUnknown's three and IDispatch's
            // four slots.
            FUNCDESC* first = nullptr;
            const bool read = attr->cFuncs > 0 && SUCCEEDED(vtable->GetFuncDesc(0, &first));
            // oVft is a byte offset, not a slot number, hence the multiplication: with four-byte
            // pointers slot 7 lies at offset 28.
            Check(index == 0 ? "_ProcessClass: its first member sits in vtable slot 7"
                             : "_MScriptPrefs: its first member sits in vtable slot 7",
                  read && first->oVft == 7 * static_cast<SHORT>(sizeof(void*)));
            if (first) vtable->ReleaseFuncDesc(first);
        }
        // Index 2 is _MScriptPrefs, as the order check above establishes. Only that interface has
        // the massTol property.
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
                    // The comparison depends on the get being listed before the put. A put met
                    // first would be compared with the initial -1, leaving shared false, and the
                    // final check also demands a positive id.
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
        // The attributes must go back to the ITypeInfo that issued them, so this comes before its
        // release. All three pointers start as null, which lets a failure at any step above fall
        // through to the same clean-up.
        if (attr) vtable->ReleaseTypeAttr(attr);
        if (vtable) vtable->Release();
        if (info) info->Release();
    }
    library->Release();
}

using CanUnloadFn = HRESULT(WINAPI*)();
using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

// Late-bound call as a script would make it: the name is turned into an id, then invoked. It
// carries at most one argument, and a null arg means none. A failed name lookup is returned as it
// is, without an Invoke. Nothing is freed here: strings left in excep and anything in result
// belong to the caller.
HRESULT Call(IDispatch* object, const wchar_t* member, WORD flags, VARIANT* arg, VARIANT* result, EXCEPINFO* excep) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(member)};
    DISPID id = 0;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{arg, nullptr, arg ? 1u : 0u, 0};
    // Automation requires the new value of a property put to be passed as a named argument with
    // the id DISPID_PROPERTYPUT. params only points at the local put, which has to live until
    // Invoke returns.
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep, nullptr);
}

// The steps follow the lifetime of one object, and the unload answers depend on that order: each
// S_OK expected here requires everything taken earlier to have been given back. A forgotten
// Release in the middle shows up as a failure in the last check.
void CheckServer(HMODULE module) {
    auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    // No check is recorded here, since wmain has already counted a missing export as a failure.
    if (!canUnload || !getClassObject) return;
    Check("unloadable when unused", canUnload() == S_OK);

    CLSID unknownClass{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    void* nothing = nullptr;
    Check("an unknown class id is refused",
          getClassObject(unknownClass, IID_IClassFactory, &nothing) == CLASS_E_CLASSNOTAVAILABLE && !nothing);

    CLSID prefsClass{};
    CLSIDFromString(L"{9857DA40-76D3-4481-ADB3-AEE17D83CA3E}", &prefsClass);
    Check("a missing out pointer is refused", getClassObject(prefsClass, IID_IClassFactory, nullptr) == E_POINTER);
    // The pointer is given a non-null value on purpose. Only then does !nothing prove that the
    // refused call cleared the out parameter rather than leaving it alone.
    nothing = &nothing;
    Check("an interface the factory lacks is refused",
          getClassObject(prefsClass, IID_IDispatch, &nothing) == E_NOINTERFACE && !nothing);
    IClassFactory* factory = nullptr;
    if (FAILED(getClassObject(prefsClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        Check("MScriptPrefs factory", false);
        return;
    }
    factory->LockServer(TRUE);
    Check("a lock keeps the library", canUnload() == S_FALSE);
    factory->LockServer(FALSE);
    // The factory is still held at this point, so the check also demands that a factory reference
    // alone does not keep the library loaded; only LockServer or a live object does.
    Check("unlocked again", canUnload() == S_OK);

    IDispatch* prefs = nullptr;
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&prefs));
    // With the factory gone, the S_FALSE expected below can come only from the object itself.
    factory->Release();
    if (!prefs) {
        Check("MScriptPrefs object", false);
        return;
    }
    Check("a live object keeps the library", canUnload() == S_FALSE);

    // A refused put: DISP_E_EXCEPTION with the number in FACILITY_CONTROL, the text, and error info.
    VARIANT arg;
    VariantInit(&arg);
    // The channel is passed as a 32-bit integer although the property is a short, so the server
    // has to convert it before it can judge the range. 0 lies just below the lowest valid channel,
    // 1.
    arg.vt = VT_I4;
    arg.lVal = 0;
    EXCEPINFO excep{};
    HRESULT hr = Call(prefs, L"ADCChannel", DISPATCH_PROPERTYPUT, &arg, nullptr, &excep);
    // The status is a failure code with facility 10, FACILITY_CONTROL, and the error number in the
    // low word: 0x37 is 55.
    Check("refused put: DISP_E_EXCEPTION with 0x800A0037",
          hr == DISP_E_EXCEPTION && excep.scode == static_cast<SCODE>(0x800A0037) && excep.bstrDescription &&
              std::wstring(excep.bstrDescription) == L"The valid ADC channel number is a number from 1 to 16.");
    // The caller owns the three strings of an EXCEPINFO. SysFreeString accepts null, so they can
    // be freed whether or not the server filled them.
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);
    IErrorInfo* info = nullptr;
    BSTR description = nullptr;
    // GetErrorInfo hands over the calling thread's error object and clears it, so it can be read
    // once. It returns S_FALSE when there is none, which is why the test is for S_OK and not for
    // SUCCEEDED.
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
    // A late-bound caller often cannot tell a property read from a call without arguments and
    // passes both flags together, so the server has to accept the combination.
    bool get = Call(prefs, L"massTol", DISPATCH_PROPERTYGET | DISPATCH_METHOD, nullptr, &result, nullptr) == S_OK;
    Check("massTol put by reference, then get",
          put && get && result.vt == VT_R8 && result.dblVal == 2.5 && aNum == 2.5);

    ITypeInfo* typeInfo = nullptr;
    Check("the object describes itself", SUCCEEDED(prefs->GetTypeInfo(0, 0, &typeInfo)) && typeInfo);
    if (typeInfo) typeInfo->Release();

    prefs->Release();
    Check("unloadable after the last release", canUnload() == S_OK);
}

// The description the last failing call published.
std::wstring LastErrorDescription() {
    // Reading takes the error object off the thread, so a second call in a row gives an empty
    // string. Call it straight after the failing call, before another COM call can replace or
    // clear the error.
    IErrorInfo* info = nullptr;
    BSTR description = nullptr;
    std::wstring text;
    if (GetErrorInfo(0, &info) == S_OK && info && SUCCEEDED(info->GetDescription(&description)) && description)
        text = description;
    SysFreeString(description);
    if (info) info->Release();
    return text;
}

// T only supplies the vtable layout; the compiler cannot check it against interfaceId, so the two
// must describe the same interface. The result is null if the factory or the object cannot be had;
// otherwise the caller owns one reference.
template <class T>
T* CreateEarly(GetClassObjectFn getClassObject, const wchar_t* classId, const wchar_t* interfaceId) {
    CLSID clsid{};
    IID iid{};
    CLSIDFromString(classId, &clsid);
    IIDFromString(interfaceId, &iid);
    IClassFactory* factory = nullptr;
    T* object = nullptr;
    if (SUCCEEDED(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
        factory->Release();
    }
    return object;
}

void CheckEarlyBound(HMODULE module) {
    auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    if (!getClassObject || !canUnload) return;

    auto* prefs = CreateEarly<MScriptPrefsEarly>(getClassObject, L"{9857DA40-76D3-4481-ADB3-AEE17D83CA3E}",
                                                 L"{F2FA3FB2-9381-4874-A00B-753A99988BDE}");
    Check("_MScriptPrefs: created for its vtable interface", prefs != nullptr);
    if (!prefs) return;

    // One object behind both halves.
    IUnknown* fromEarly = nullptr;
    IUnknown* fromDispatch = nullptr;
    IDispatch* dispatch = nullptr;
    // COM identity: asking any interface of an object for IUnknown must give the same pointer. The
    // addresses are therefore compared only after both halves have been asked for IUnknown; the
    // interface pointers themselves may differ.
    prefs->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromEarly));
    prefs->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (dispatch) dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromDispatch));
    Check("_MScriptPrefs: one identity for both halves", fromEarly && fromEarly == fromDispatch);
    if (fromEarly) fromEarly->Release();
    if (fromDispatch) fromDispatch->Release();

    double aNum = 0.125;
    double got = 0;
    bool ok = prefs->put_massTol(&aNum) == S_OK && prefs->get_massTol(&got) == S_OK;
    Check("_MScriptPrefs: massTol put, then got", ok && got == 0.125 && aNum == 0.125);
    VARIANT late;
    VariantInit(&late);
    Check("_MScriptPrefs: the late-bound half sees the same value",
          dispatch && Call(dispatch, L"massTol", DISPATCH_PROPERTYGET, nullptr, &late, nullptr) == S_OK &&
              late.vt == VT_R8 && late.dblVal == 0.125);
    if (dispatch) dispatch->Release();

    // Refusals: the number in FACILITY_CONTROL, the text as error info, the value kept.
    struct Refusal {
        const char* name;
        // The functions under test are virtual, so calling through these member pointers goes
        // through the vtable slot. Each row of the table thereby picks its own pair of slots.
        HRESULT (STDMETHODCALLTYPE MScriptPrefsEarly::*put)(double*);
        HRESULT (STDMETHODCALLTYPE MScriptPrefsEarly::*get)(double*);
        double value;
        HRESULT status;
        const wchar_t* text;
    };
    // The low words are the error numbers: 0x22 is 34 and 0x0E is 14. The MaxMass row relies on
    // the object still having its initial start mass, as nothing here sets MinMass.
    const Refusal refusals[] = {
        {"BPCThreshold 0.5", &MScriptPrefsEarly::put_BPCThreshold, &MScriptPrefsEarly::get_BPCThreshold, 0.5,
         static_cast<HRESULT>(0x800A0022), L"The intensity threshold must be set to 1 count or more."},
        {"MaxMass 1", &MScriptPrefsEarly::put_MaxMass, &MScriptPrefsEarly::get_MaxMass, 1,
         static_cast<HRESULT>(0x800A000E), L"The stop mass must be higher than the start mass."},
    };
    for (const Refusal& r : refusals) {
        // before and after start out different, so if both gets failed without writing, the
        // comparison would fail instead of passing by accident.
        double before = 0, after = -1, value = r.value;
        (prefs->*r.get)(&before);
        HRESULT hr = (prefs->*r.put)(&value);
        // The text is fetched before the second get, because that call could replace or clear the
        // error object of the refused put.
        std::wstring text = LastErrorDescription();
        (prefs->*r.get)(&after);
        std::string name = std::string("_MScriptPrefs: ") + r.name + " refused through the vtable";
        Check(name.c_str(), hr == r.status && text == r.text && after == before && value == r.value);
    }
    // 17 lies just above the valid range, as 0 in CheckServer lies just below it. This object is
    // new and has had no channel set, so the value kept must be the initial 1.
    short channel = 17;
    short channelAfter = 0;
    HRESULT hr = prefs->put_ADCChannel(&channel);
    std::wstring text = LastErrorDescription();
    Check("_MScriptPrefs: ADCChannel 17 refused with 55, the channel kept",
          hr == static_cast<HRESULT>(0x800A0037) && text == L"The valid ADC channel number is a number from 1 to 16." &&
              prefs->get_ADCChannel(&channelAfter) == S_OK && channelAfter == 1);
    channel = 12;
    Check("_MScriptPrefs: ADCChannel 12 kept", prefs->put_ADCChannel(&channel) == S_OK &&
                                                   prefs->get_ADCChannel(&channelAfter) == S_OK && channelAfter == 12);
    // VARIANT_TRUE is -1, all 16 bits set, not 1. useAfter starts as false so that a get that
    // writes nothing is noticed.
    VARIANT_BOOL use = VARIANT_TRUE;
    VARIANT_BOOL useAfter = VARIANT_FALSE;
    Check("_MScriptPrefs: UseADC put and got as a 16-bit boolean",
          prefs->put_UseADC(&use) == S_OK && prefs->get_UseADC(&useAfter) == S_OK && useAfter == VARIANT_TRUE);
    Check("_MScriptPrefs: a missing out pointer is refused", prefs->get_massTol(nullptr) == E_POINTER);

    // The platform's own type-driven invocation lays the arguments out from the type library and calls the
    // vtable half, as a standard dispatch implementation over it would.
    ITypeInfo* info = nullptr;
    MEMBERID memberId = 0;
    LPOLESTR name[] = {const_cast<LPOLESTR>(L"MaxMass")};
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS none{};
    EXCEPINFO excep{};
    // The type information calls through the pointer it is given, using the slots of the interface
    // it describes. prefs is suitable because CreateEarly asked for exactly that interface. The
    // expected 1000 is the initial MaxMass, untouched by the refused put of 1.
    bool invoked = SUCCEEDED(prefs->GetTypeInfo(0, 0, &info)) && SUCCEEDED(info->GetIDsOfNames(name, 1, &memberId)) &&
                   SUCCEEDED(info->Invoke(prefs, memberId, DISPATCH_PROPERTYGET, &none, &value, &excep, nullptr));
    Check("_MScriptPrefs: the type library's Invoke reaches the vtable half",
          invoked && value.vt == VT_R8 && value.dblVal == 1000);
    double low = 50;
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_R8 | VT_BYREF;
    arg.pdblVal = &low;
    DISPID put = DISPID_PROPERTYPUT;
    // Same layout as in Call: one argument, named DISPID_PROPERTYPUT. When the vtable method
    // returns a failure, the type library's Invoke builds the exception from the published error
    // info and puts the method's status in scode.
    DISPPARAMS putParams{&arg, &put, 1, 1};
    HRESULT refused =
        info ? info->Invoke(prefs, memberId, DISPATCH_PROPERTYPUT, &putParams, nullptr, &excep, nullptr) : E_FAIL;
    Check("_MScriptPrefs: and a refusal comes back as an exception with its text",
          refused == DISP_E_EXCEPTION && excep.scode == static_cast<SCODE>(0x800A000E) && excep.bstrDescription &&
              std::wstring(excep.bstrDescription) == L"The stop mass must be higher than the start mass.");
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);
    if (info) info->Release();
    prefs->Release();

    auto* script = CreateEarly<ProcessClassEarly>(getClassObject, L"{8CE08CA8-4483-4274-BD3F-86B10D3B3E08}",
                                                  L"{21266359-158A-4752-8209-09B3B48CC067}");
    Check("_ProcessClass: created for its vtable interface", script != nullptr);
    if (!script) return;
    BSTR file = SysAllocString(L"C:\\data\\run 1.wiff");
    // This copies the pointer, not the text. Comparing it after the call shows that the callee did
    // not free or replace the string, and the comparison of the contents shows that it did not
    // write into it.
    BSTR fileBefore = file;
    short sample = 3;
    Check("_ProcessClass: SampleStart leaves its by-reference arguments",
          script->SampleStart(&file, &sample) == S_OK && file == fileBefore &&
              std::wstring(file) == L"C:\\data\\run 1.wiff" && sample == 3);
    Check("_ProcessClass: BatchStart, BatchEnd and SampleEnd do nothing",
          script->BatchStart() == S_OK && script->BatchEnd() == S_OK && script->SampleEnd(&file, &sample) == S_OK);
    SysFreeString(file);
    // The expected failure, 0x14E or 334, holds only on a machine where the host application is
    // not running.
    hr = script->ProcessActive();
    text = LastErrorDescription();
    Check("_ProcessClass: ProcessActive with no host running fails with 334 through the vtable",
          hr == static_cast<HRESULT>(0x800A014E) &&
              text == L"Script processing can be started only from the Halvorin Nilo Explore module.");
    script->Release();
    Check("_ProcessClass: unloadable after the last release", canUnload() == S_OK);
}

// What a watcher thread saw of the dialog it then closed with the frame's close command.
struct DialogSeen {
    // The caller sets caption before the thread starts; the watcher fills in the rest. The fields
    // have no lock, so they may be read only after CallWatched has waited for the thread.
    const wchar_t* caption = nullptr;
    bool found = false;
    RECT client{};
    std::wstring focusText;
    POINT focusAt{};
};

// Showing a dialog blocks the calling thread until it is closed, so closing it takes a second
// thread. The search makes up to 500 tries 10 ms apart, about five seconds, and then gives up with
// found still false.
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
            // The focus belongs to the thread that owns the dialog, so it is asked for by thread
            // id; GetFocus would report only the watcher's own. IsChild rejects a focus that still
            // rests outside the dialog's controls.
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
            // Converting to client coordinates makes the position independent of where on the
            // screen the dialog opened.
            ScreenToClient(dialog, &seen->focusAt);
        }
        // The close is posted last: once the dialog handles it, the window and its controls are
        // gone and can no longer be measured.
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
    return 0;
}

// Runs `member` of `object` while a watcher looks for a dialog titled `caption` and closes it.
HRESULT CallWatched(IDispatch* object, const wchar_t* member, DialogSeen& seen, EXCEPINFO* excep) {
    HANDLE watcher = CreateThread(nullptr, 0, &WatchAndClose, &seen, 0, nullptr);
    HRESULT hr = Call(object, member, DISPATCH_METHOD, nullptr, nullptr, excep);
    // The wait covers the watcher's search and its focus wait, nominally about six seconds
    // together. It has to come before the caller reads seen, which the thread writes to until it
    // ends.
    WaitForSingleObject(watcher, 10000);
    CloseHandle(watcher);
    return hr;
}

void SetKeyDown(int key, bool down) {
    // This changes only the calling thread's key table, the one GetKeyState reads, so it must run
    // on the thread that then makes the call. The table is read first so that the other keys keep
    // their state. The high bit, 0x80, means down.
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
    // The key has to be released again before the last call, which expects no dialog.
    SetKeyDown(VK_CONTROL, false);
    Check("Control held: the preferences dialog, then the run",
          withControl.found && hr == DISP_E_EXCEPTION && excep.scode == static_cast<SCODE>(0x800A014E));
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);

    // The strings were just freed. Without this reset, a call that failed before filling excep
    // would leave the old pointers to be freed a second time.
    excep = {};
    // No watcher runs this time, because the call is expected to fail without showing anything; a
    // dialog here would hold up the run until someone closed it.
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
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // what ran is on record even if a check crashes
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::wstring dll = argv[1];
    HMODULE module = LoadLibraryW(dll.c_str());
    Check("the library loads", module != nullptr);
    if (module) {
        const char* names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"};
        for (int ordinal = 1; ordinal <= 4; ++ordinal) {
            // Ordinals start at 1 and the array at 0, hence the subtraction. Looking the function
            // up both ways must give the same address, so a reordered export table fails even
            // though every name still resolves.
            FARPROC byName = GetProcAddress(module, names[ordinal - 1]);
            FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
            std::string name = std::string(names[ordinal - 1]) + " is ordinal " + std::to_string(ordinal);
            Check(name.c_str(), byName && byName == byOrdinal);
        }
        Check("no fifth export", GetProcAddress(module, MAKEINTRESOURCEA(5)) == nullptr);
        CheckVersion(dll);
        CheckTypeLibrary(dll);
        // CheckServer comes before the other checks that create objects, since it begins by
        // expecting an unused library. Each of these functions has to release all it created, or
        // the unload checks of the next would fail.
        CheckServer(module);
        CheckEarlyBound(module);
        CheckDialogs(module);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    CoUninitialize();
    // 0 means every check passed and 1 that at least one failed; 2, above, is kept for wrong
    // usage.
    return failed == 0 ? 0 : 1;
}
