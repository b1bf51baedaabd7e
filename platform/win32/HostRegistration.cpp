// The host's side of creation on Windows: the classes a running program serves itself (CoRegisterClassObject)
// and its running instance (RegisterActiveObject). Both are found by ProgID, so the ProgID's class id is
// written below HKEY_CLASSES_ROOT, where the component's own registration goes too (or, for a user without
// the right to it, below HKEY_CURRENT_USER\Software\Classes); a ProgID without a class id of its own (the
// application) is given a new one once, which is kept.
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/Creation.h"
#include "platform/win32/ComObjects.h"
#include "platform/win32/ComUnknown.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32.h"

namespace platform {

namespace {

std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '\'').append(text).append(1, '\'');
    return quoted;
}

[[noreturn]] void Failed(const std::string& what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    RaiseStandard(errors::InvalidArgument, what + " (" + code + ")");
}

LSTATUS WriteDefault(const std::wstring& key, const std::wstring& value) {
    HKEY handle = nullptr;
    LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
    // Without the right to the machine's classes, the user's own, which Windows merges into the same view.
    if (s == ERROR_ACCESS_DENIED)
        s = RegCreateKeyExW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + key).c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &handle, nullptr);
    if (s != ERROR_SUCCESS) return s;
    s = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return s;
}

// Makes CLSIDFromProgID(progId) answer `clsid`.
void RecordProgId(std::string_view progId, const Guid& clsid) {
    CLSID known{};
    if (SUCCEEDED(CLSIDFromProgID(win32::Widen(progId).c_str(), &known)) && win32::FromGuid(known) == clsid) return;
    const std::wstring name = win32::Widen(progId), id = win32::Widen(clsid.ToString());
    for (const auto& [key, value] : {std::pair{name + L"\\CLSID", id}, std::pair{L"CLSID\\" + id + L"\\ProgID", name}})
        if (LSTATUS s = WriteDefault(key, value); s != ERROR_SUCCESS)
            Failed("cannot record the ProgID " + Quoted(progId) + " in the registry", HRESULT_FROM_WIN32(s));
}

// The platform's face of a runtime object: its IDispatch, or, for an object that offers no dispatch, an
// IUnknown that keeps it alive (a caller then finds it and cannot call it).
class Holder final : public win32::ComUnknown<IUnknown> {
public:
    explicit Holder(Ref<Unknown> object) : object_(std::move(object)) {}

private:
    Ref<Unknown> object_;
};

// One count of the object's platform face. Raises 13 when it offers no dispatch and `holderIfNone` is false.
IUnknown* PlatformFace(const Ref<Unknown>& object, bool holderIfNone) {
    VARIANT v;
    VariantInit(&v);
    try {
        win32::ToComVariant(Variant(object), &v);
    } catch (const ScriptError& e) {
        if (!holderIfNone || e.Number() != errors::TypeMismatch) throw;
        return new Holder(object);
    }
    if (v.vt != VT_DISPATCH || !v.pdispVal) {
        VariantClear(&v);
        RaiseStandard(errors::TypeMismatch);
    }
    return v.pdispVal;  // the variant's count moves to the caller
}

// IClassFactory over the runtime's ClassFactory.
class HostClassFactory final : public win32::ComUnknown<IClassFactory> {
public:
    HostClassFactory(Guid clsid, Ref<ClassFactory> factory) : clsid_(clsid), factory_(std::move(factory)) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        const GUID iidGuid = iid;
        try {
            Unknown* raw = nullptr;
            ErrorInfo error;
            Status s = factory_->CreateInstance(Unknown::Iid, &raw, &error);
            Ref<Unknown> object = Ref<Unknown>::Adopt(raw);
            if (s == status::Exception) {
                win32::PublishErrorInfo(error, iidGuid);
                return win32::ErrorStatus(error.number);
            }
            if (s != status::Ok || !object) return s != status::Ok ? static_cast<HRESULT>(s) : E_UNEXPECTED;
            IUnknown* face = PlatformFace(object, false);
            HRESULT hr = face->QueryInterface(iid, out);
            face->Release();
            return hr;
        } catch (...) {
            return win32::PublishCaught(std::current_exception(), "class " + clsid_.ToString(), iidGuid);
        }
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) noexcept override { return S_OK; }

private:
    Guid clsid_;
    Ref<ClassFactory> factory_;
};

// The cookies of the live registrations, by class id and by ProgID.
struct Cookies {
    std::mutex mutex;
    std::unordered_map<Guid, DWORD, GuidHash> classes;
    std::unordered_map<std::string, DWORD> running;
};

Cookies& Registered() {
    static Cookies cookies;
    return cookies;
}

}  // namespace

ClassRegistration::ClassRegistration(const Guid& clsid, std::string progId, Ref<ClassFactory> factory) : clsid_(clsid) {
    if (!factory) RaiseStandard(errors::InvalidArgument, "no class factory given for class " + clsid.ToString());
    Cookies& cookies = Registered();
    std::lock_guard lock(cookies.mutex);
    if (cookies.classes.count(clsid))
        RaiseStandard(errors::InvalidArgument, "class " + clsid.ToString() + " is already registered");
    if (!progId.empty()) RecordProgId(progId, clsid);
    IClassFactory* com = new HostClassFactory(clsid, std::move(factory));
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(win32::ToGuid(clsid), com, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    com->Release();  // the class table holds its own count
    if (FAILED(hr)) Failed("cannot register class " + clsid.ToString(), hr);
    cookies.classes[clsid] = cookie;
    active_ = true;
}

ClassRegistration::~ClassRegistration() {
    if (!active_) return;
    DWORD cookie = 0;
    {
        Cookies& cookies = Registered();
        std::lock_guard lock(cookies.mutex);
        auto it = cookies.classes.find(clsid_);
        if (it == cookies.classes.end()) return;
        cookie = it->second;
        cookies.classes.erase(it);
    }
    // Outside the lock: the factory's release may call back into the runtime.
    CoRevokeClassObject(cookie);
}

ActiveObjectRegistration::ActiveObjectRegistration(std::string progId, Ref<Unknown> object) {
    if (progId.empty()) RaiseStandard(errors::InvalidArgument, "no ProgID given for the running object");
    if (!object) RaiseStandard(errors::InvalidArgument, "no object given as the running instance of " + Quoted(progId));
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(win32::Widen(progId).c_str(), &clsid))) {
        HRESULT hr = CoCreateGuid(&clsid);
        if (FAILED(hr)) Failed("cannot make a class id for " + Quoted(progId), hr);
        RecordProgId(progId, win32::FromGuid(clsid));
    }
    Cookies& cookies = Registered();
    std::lock_guard lock(cookies.mutex);
    if (cookies.running.count(progId))
        RaiseStandard(errors::InvalidArgument,
                      "an instance of " + Quoted(progId) + " is already registered as running");
    IUnknown* face = PlatformFace(object, true);
    DWORD cookie = 0;
    HRESULT hr = RegisterActiveObject(face, clsid, ACTIVEOBJECT_STRONG, &cookie);
    face->Release();  // the table holds its own count
    if (FAILED(hr)) Failed("cannot register the running instance of " + Quoted(progId), hr);
    cookies.running[progId] = cookie;
    progId_ = std::move(progId);
}

ActiveObjectRegistration::~ActiveObjectRegistration() {
    if (progId_.empty()) return;
    DWORD cookie = 0;
    {
        Cookies& cookies = Registered();
        std::lock_guard lock(cookies.mutex);
        auto it = cookies.running.find(progId_);
        if (it == cookies.running.end()) return;
        cookie = it->second;
        cookies.running.erase(it);
    }
    RevokeActiveObject(cookie, nullptr);
}

}  // namespace platform
