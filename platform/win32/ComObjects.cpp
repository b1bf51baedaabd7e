/*
 * Carries objects, values and errors between the runtime and COM automation, and supplies the
 * class factory and registration of a component library. ComDispatch shows a runtime object as an
 * IDispatch, and ForeignDispatch shows an IDispatch as a runtime object. ToComVariant and
 * FromComVariant convert values on the way and choose the wrapper, while WrapForeignObject
 * recognises this module's own objects and unwraps them. Failures cross the border as an HRESULT,
 * often with an error object published for the thread. SetServerModule has to run before anything
 * that needs the library's path: type information, registration and its removal.
 */
#include "platform/win32/ComObjects.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/LateBoundViews.h"
#include "platform/ScriptError.h"
#include "platform/win32/ComUnknown.h"
#include "platform/win32/DualInterface.h"
#include "platform/win32/WideText.h"

namespace platform::win32 {

namespace {

// Null until SetServerModule is called. GetModuleFileNameW takes null to mean the program's
// executable, so ServerModulePath would then name the wrong file.
HMODULE serverModule = nullptr;
// Counts the LockServer calls of all factories. Its address also serves as this module's identity
// in RuntimeObjectIid, so it has to remain a static object of the module.
std::atomic<LONG> serverLocks{0};

// Asked of an IDispatch to learn whether it is one of ours, so that a runtime object handed out and back
// again is unwrapped instead of being wrapped twice. "Ours" means this module's copy of the runtime: the
// component library and the host program each link one, and an object of the other copy unwrapped here
// would be called as a C++ object, its exceptions unwinding through frames its unwinder cannot read. So
// the identity carries the address of this copy's own data, which no other module in the process shares.
const GUID& RuntimeObjectIid() noexcept {
    // Built once, on the first call. A 64-bit address fills all eight bytes of Data4; a 32-bit one
    // fills four and leaves the rest zero.
    static const GUID iid = [] {
        GUID id = {0x6c1b3a0e, 0x58d4, 0x4f0f, {}};
        const auto address = reinterpret_cast<uintptr_t>(&serverLocks);
        static_assert(sizeof address <= sizeof id.Data4);
        std::memcpy(id.Data4, &address, sizeof address);
        return id;
    }();
    return iid;
}

// Turns any exception into a status: nothing may unwind through a COM method.
template <class F>
HRESULT Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        // Yields the status only; no error object is published. The exception has to be fetched
        // here, since outside the handler std::current_exception returns null.
        return StatusOfCaught(std::current_exception());
    }
}

// Reports an error in two places: the EXCEPINFO that Invoke's caller passed, which may be null,
// and the thread's error object. The return value is DISP_E_EXCEPTION in either case; the error's
// own code is in scode.
HRESULT ReportException(const ErrorInfo& error, const GUID& iid, EXCEPINFO* excep) noexcept {
    HRESULT code = ErrorStatus(error.number);
    if (excep) {
        // Clearing first also makes bstrDescription null, which SysFreeString accepts if the first
        // allocation below fails.
        std::memset(excep, 0, sizeof *excep);
        excep->scode = code;
        try {
            excep->bstrDescription = Bstr(error.description).Detach();
            excep->bstrSource = Bstr(error.source).Detach();
        } catch (...) {
            // If the source could not be allocated, the description is dropped as well, so the
            // caller gets both texts or neither. The code in scode stays.
            SysFreeString(excep->bstrDescription);
            excep->bstrDescription = nullptr;
        }
    }
    PublishErrorInfo(error, iid);
    return DISP_E_EXCEPTION;
}

// Writes a changed by-reference argument back into the caller's slot, in the slot's own type.
void WriteBack(const VARIANT& slot, const Variant& value) {
    VARIANT fresh;
    VariantInit(&fresh);
    ToComVariant(value, &fresh);
    // Removing the flag leaves the type of the caller's variable: VT_BYREF|VT_I4 becomes VT_I4.
    VARTYPE target = static_cast<VARTYPE>(slot.vt & ~VT_BYREF);
    if (target == VT_VARIANT) {
        // Releases the caller's old value before it is overwritten. The new one is not cleared
        // afterwards, because the slot now owns its string or object.
        VariantClear(slot.pvarVal);
        *slot.pvarVal = fresh;  // moved, not copied
        return;
    }
    VARIANT converted;
    VariantInit(&converted);
    // The member may have stored another type than the caller's variable has: the string "12"
    // written to a VT_I4 slot arrives as the number 12. A value that does not convert raises a
    // type mismatch and leaves the slot as it was.
    HRESULT hr = VariantChangeType(&converted, &fresh, 0, target);
    VariantClear(&fresh);
    if (FAILED(hr)) RaiseStandard(errors::TypeMismatch);
    switch (target) {
        case VT_I2: *slot.piVal = converted.iVal; break;
        case VT_I4: *slot.plVal = converted.lVal; break;
        case VT_R4: *slot.pfltVal = converted.fltVal; break;
        case VT_R8: *slot.pdblVal = converted.dblVal; break;
        case VT_BOOL: *slot.pboolVal = converted.boolVal; break;
        case VT_BSTR:
            SysFreeString(*slot.pbstrVal);
            *slot.pbstrVal = converted.bstrVal;
            return;  // ownership moved
        // Slot types without a case above are refused even when the conversion itself succeeded.
        default: VariantClear(&converted); RaiseStandard(errors::TypeMismatch);
    }
    VariantClear(&converted);
}

// --- IDispatch over a runtime object ---

class ComDispatch final : public IDispatch, public ISupportErrorInfo {
public:
    // Takes over the reference to the target and adds its own to the type information, so the
    // caller still releases its one. The interface description is only pointed to and must outlive
    // the object. Both it and the type information may be null; without a description there is no
    // dual interface and ChooseKind goes by the flags alone.
    ComDispatch(Ref<Dispatch> target, const InterfaceDescription* interface, ITypeInfo* typeInfo)
        : target_(std::move(target)), interface_(interface), typeInfo_(typeInfo) {
        if (typeInfo_) typeInfo_->AddRef();
        if (interface_) dual_ = DualInterface::For(this, *target_, *interface_);
    }

    Dispatch& Target() { return *target_; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown gets the same base pointer every time: COM tells objects apart by comparing
        // IUnknown pointers, and this class inherits IUnknown twice.
        if (iid == IID_IUnknown || iid == IID_IDispatch)
            *out = static_cast<IDispatch*>(this);
        else if (iid == IID_ISupportErrorInfo)
            *out = static_cast<ISupportErrorInfo*>(this);
        else if (iid == RuntimeObjectIid())
            *out = static_cast<IDispatch*>(this);
        else if (dual_ && iid == ToGuid(interface_->iid))
            *out = dual_->Pointer();
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        // The count is kept in a local, because count_ no longer exists after the delete.
        ULONG n = --count_;
        if (n == 0) delete this;
        return n;
    }

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override {
        // These are the interfaces under which InvokeChecked reports errors: the described one if
        // there is one, else IDispatch.
        if (iid == IID_IDispatch || (interface_ && iid == ToGuid(interface_->iid))) return S_OK;
        return S_FALSE;
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {
        if (!count) return E_POINTER;
        *count = typeInfo_ ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index != 0 || !typeInfo_) return DISP_E_BADINDEX;
        // The caller receives a reference of its own and releases it.
        typeInfo_->AddRef();
        *out = typeInfo_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) noexcept override {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        if (!names || !ids || count == 0) return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            int32_t id = DISPID_UNKNOWN;
            // names[0] is the member and any further names are its parameters. Whatever the reason
            // the lookup failed, the caller sees DISP_E_UNKNOWNNAME.
            Status s = target_->GetIdOfName(Narrow(names[0]), id);
            ids[0] = s == status::Ok ? id : DISPID_UNKNOWN;
            // The members take no named arguments, so no parameter name is known.
            for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
            if (s != status::Ok) return DISP_E_UNKNOWNNAME;
            // Asked for a member and one parameter, the call fails, yet ids[0] already holds the
            // member's id and ids[1] is DISPID_UNKNOWN, so the caller can tell which name was
            // missing.
            return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* argError) noexcept override {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        // An error raised by the member itself comes back as a status and fills excep. Guarded
        // takes what is thrown around the call, such as a failed write-back, and turns it into a
        // bare HRESULT.
        return Guarded([&] { return InvokeChecked(id, flags, params, result, excep, argError); });
    }

private:
    // Private, so that the object can only go away through Release.
    ~ComDispatch() {
        if (typeInfo_) typeInfo_->Release();
    }

    // Method or property get: a call written `obj.Name` arrives with both flags and means whichever the
    // member is.
    bool ChooseKind(DISPID id, WORD flags, InvokeKind& kind) const {
        // Both forms of assignment, by value and by reference, become the same runtime kind. The
        // description is not consulted for them.
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            kind = InvokeKind::PropertyPut;
            return true;
        }
        if (!interface_) {  // no description: the object decides
            kind = (flags & DISPATCH_METHOD) ? InvokeKind::Method : InvokeKind::PropertyGet;
            return true;
        }
        // With both flags set, a member described only as a property get fails this search and is
        // found by the next one. Without a description the same flags choose Method.
        if ((flags & DISPATCH_METHOD) && FindMember(interface_->members, id, InvokeKind::Method)) {
            kind = InvokeKind::Method;
            return true;
        }
        if ((flags & DISPATCH_PROPERTYGET) && FindMember(interface_->members, id, InvokeKind::PropertyGet)) {
            kind = InvokeKind::PropertyGet;
            return true;
        }
        return false;
    }

    // Runs one call in fixed steps: choose the kind, check the named arguments, convert the
    // arguments, call the target, then copy changed by-reference arguments and the result back.
    // Nothing is written to the caller's variables unless the call succeeded.
    HRESULT InvokeChecked(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                          UINT* argError) {
        DISPPARAMS none{};
        if (!params) params = &none;
        InvokeKind kind{};
        if (!ChooseKind(id, flags, kind)) return DISP_E_MEMBERNOTFOUND;
        if (kind == InvokeKind::PropertyPut) {
            // Automation marks the new value of a property as the single named argument
            // DISPID_PROPERTYPUT. Other kinds of call may not name arguments at all.
            if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                return DISP_E_PARAMNOTOPTIONAL;
        } else if (params->cNamedArgs != 0) {
            return DISP_E_NONAMEDARGS;
        }

        // Automation passes the arguments last first; the runtime takes them in declaration order.
        const UINT n = params->cArgs;
        std::vector<Variant> given(n);  // as the caller passed them, by-reference ones read through
        // Sized once and not resized afterwards, because args holds references to its elements.
        std::vector<Variant> slots(n);  // what the member sees behind a by-reference argument
        std::vector<Variant> args(n);
        for (UINT i = 0; i < n; ++i) {
            // For three arguments, i = 0 reads rgvarg[2], which is the first one declared.
            const VARIANT& raw = params->rgvarg[n - 1 - i];
            VARIANT plain;
            VariantInit(&plain);
            // Also reads through VT_VARIANT|VT_BYREF, the form in which script engines pass variables.
            if (FAILED(VariantCopyInd(&plain, const_cast<VARIANT*>(&raw)))) {
                // The position is reported as an index into rgvarg, not in declaration order: a
                // bad first argument of three gives 2.
                if (argError) *argError = n - 1 - i;
                return DISP_E_TYPEMISMATCH;
            }
            try {
                given[i] = FromComVariant(plain);
            } catch (const ScriptError&) {
                VariantClear(&plain);
                if (argError) *argError = n - 1 - i;
                return DISP_E_TYPEMISMATCH;
            }
            // VariantCopyInd made a copy of its own, which has to be released once the value is
            // converted.
            VariantClear(&plain);
            if (raw.vt & VT_BYREF) {
                // The member changes the slot while given keeps the value as it came in; comparing
                // the two after the call shows whether to write back.
                slots[i] = given[i];
                args[i] = Variant::ByRef(slots[i]);
            } else {
                args[i] = given[i];
            }
        }

        Variant value;
        ErrorInfo error;
        Status s = target_->Invoke(id, kind, args, &value, &error);
        if (s == status::Exception) {
            // An error without a source is given the interface's name, so the caller can see where
            // it came from.
            if (error.source.empty() && interface_) error.source = interface_->name;
            return ReportException(error, interface_ ? ToGuid(interface_->iid) : IID_IDispatch, excep);
        }
        // Any other status is passed on as an HRESULT with the same numeric value.
        if (s != status::Ok) return static_cast<HRESULT>(s);

        for (UINT i = 0; i < n; ++i) {
            const VARIANT& raw = params->rgvarg[n - 1 - i];
            // An argument the member left alone is not written. So a by-reference VT_DATE, for
            // which WriteBack has no case, can still be passed as long as it is only read.
            if ((raw.vt & VT_BYREF) && !(slots[i] == given[i])) WriteBack(raw, slots[i]);
        }
        if (result) ToComVariant(value, result);
        return S_OK;
    }

    // Starts at one, the reference of whoever created the object.
    std::atomic<ULONG> count_{1};
    Ref<Dispatch> target_;
    // Not owned.
    const InterfaceDescription* interface_;
    ITypeInfo* typeInfo_;
    // Declared after target_ and therefore destroyed before it, since it was built with a
    // reference to that object.
    std::unique_ptr<DualInterface> dual_;  // the early-bound half of the interface
};

// --- the runtime's Dispatch over a foreign IDispatch ---

// Asked for an interface it cannot offer in this runtime (a host interface), it answers with a registered
// late-bound view over itself.
class ForeignDispatch final : public LateBoundObject<Object<Dispatch>> {
public:
    // Holds a reference of its own; the caller keeps the one it passed in with.
    explicit ForeignDispatch(IDispatch* object) : object_(object) { object_->AddRef(); }
    ~ForeignDispatch() override { object_->Release(); }

    // Lends the pointer without adding a reference. A caller that stores it, as ToComVariant does,
    // adds one.
    IDispatch* Raw() const { return object_; }

    Status GetIdOfName(std::string_view name, int32_t& dispId) noexcept override {
        try {
            std::wstring wide = Widen(name);
            LPOLESTR names[] = {wide.data()};
            DISPID id = DISPID_UNKNOWN;
            HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
            // Only the unknown name has a runtime status of its own here; other failures keep the
            // numeric value of the HRESULT. dispId is left untouched on failure.
            if (FAILED(hr)) return hr == DISP_E_UNKNOWNNAME ? status::UnknownName : static_cast<Status>(hr);
            dispId = id;
            return status::Ok;
        } catch (...) {
            return status::Fail;
        }
    }

    Status Invoke(int32_t dispId, InvokeKind kind, std::span<Variant> args, Variant* result,
                  ErrorInfo* error) noexcept override {
        const size_t n = args.size();
        // values owns the converted arguments in declaration order. passed is what the callee
        // sees: the same arguments last first, as views or pointers into values.
        std::vector<VARIANT> values(n);
        std::vector<VARIANT> passed(n);
        for (auto& v : values) VariantInit(&v);
        for (auto& v : passed) VariantInit(&v);
        VARIANT out;
        VariantInit(&out);
        EXCEPINFO excep{};
        // Run once on each way out. It leaves out passed, whose entries share strings and objects
        // with values and would release them a second time. The strings in excep belong to the
        // caller of Invoke, which is this method.
        auto clear = [&] {
            for (auto& v : values) VariantClear(&v);
            VariantClear(&out);
            SysFreeString(excep.bstrDescription);
            SysFreeString(excep.bstrSource);
            SysFreeString(excep.bstrHelpFile);
        };
        try {
            for (size_t i = 0; i < n; ++i) {
                VARIANT& slot = passed[n - 1 - i];
                ToComVariant(args[i].Deref(), &values[i]);
                if (args[i].IsByRef()) {
                    // The callee is given a pointer to the variant in values, so what it assigns
                    // lands there and is read back after the call.
                    slot.vt = VT_BYREF | VT_VARIANT;
                    slot.pvarVal = &values[i];
                } else {
                    slot = values[i];  // a view; `values` keeps ownership
                }
            }
            DISPID putId = DISPID_PROPERTYPUT;
            DISPPARAMS params{passed.data(), nullptr, static_cast<UINT>(n), 0};
            WORD flags = DISPATCH_METHOD;
            if (kind == InvokeKind::PropertyGet) flags = DISPATCH_PROPERTYGET;
            if (kind == InvokeKind::PropertyPut) {
                flags = DISPATCH_PROPERTYPUT;
                // A property put has to name its value this way, the same form that InvokeChecked
                // demands on the other side.
                params.rgdispidNamedArgs = &putId;
                params.cNamedArgs = 1;
            }
            UINT argError = 0;
            HRESULT hr =
                object_->Invoke(dispId, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &out, &excep, &argError);
            if (hr == DISP_E_EXCEPTION) {
                // A callee may postpone filling in its texts; they have to be requested before the
                // fields are read.
                if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
                // A callee sets either scode or the older wCode, so wCode counts only when scode
                // is zero.
                HRESULT code = excep.scode ? excep.scode : static_cast<HRESULT>(excep.wCode);
                if (error)
                    *error = {ErrorNumber(code), NarrowBstr(excep.bstrDescription), NarrowBstr(excep.bstrSource)};
                clear();
                return status::Exception;
            }
            if (FAILED(hr)) {
                clear();
                return hr == DISP_E_UNKNOWNNAME ? status::UnknownName : static_cast<Status>(hr);
            }
            for (size_t i = 0; i < n; ++i)
                if (args[i].IsByRef()) args[i].Deref() = FromComVariant(values[i]);
            if (result) *result = FromComVariant(out);
            clear();
            return status::Ok;
        } catch (...) {
            clear();
            // A value that does not convert, in either direction, ends here. With somewhere to put
            // it the error is reported by number and text, otherwise only as a failure.
            // error->source is not set.
            if (!error) return status::Fail;
            ErrorNumberAndText caught = ToErrorInfo(std::current_exception());
            error->number = caught.number;
            error->description = std::move(caught.description);
            return status::Exception;
        }
    }

private:
    IDispatch* object_;
};

// --- class factories ---

class ComClassFactory final : public ComUnknown<IClassFactory> {
public:
    explicit ComClassFactory(const ComClass& c) : class_(c) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // These objects cannot be made part of an outer object.
        if (outer) return CLASS_E_NOAGGREGATION;
        try {
            Ref<Dispatch> target = class_.create().As<Dispatch>();
            const InterfaceDescription& interface = class_.defaultInterface();
            ITypeInfo* typeInfo = LoadTypeInfo(interface.iid);
            // The object adds its own reference to the type information, which is why the one from
            // LoadTypeInfo is released straight after, whether or not the allocation worked.
            ComDispatch* object = new (std::nothrow) ComDispatch(std::move(target), &interface, typeInfo);
            if (typeInfo) typeInfo->Release();
            if (!object) return E_OUTOFMEMORY;
            // QueryInterface adds the caller's reference and Release drops the one from creation.
            // If the interface is not offered, that Release destroys the object and *out stays
            // null.
            HRESULT hr = object->QueryInterface(iid, out);
            object->Release();
            return hr;
        } catch (...) {
            // A creation error (a settings store holding a value that does not convert) reaches the caller
            // with its number and text.
            return PublishCaught(std::current_exception(), class_.progId, IID_IClassFactory);
        }
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
        if (lock)
            ++serverLocks;
        else if (serverLocks > 0)
            --serverLocks;
        return S_OK;
    }

private:
    // The class's interface description from the type library resource; without it the object still
    // dispatches, it only cannot describe itself.
    static ITypeInfo* LoadTypeInfo(const Guid& iid) {
        ITypeLib* library = nullptr;
        std::wstring path = ServerModulePath();
        // REGKIND_NONE loads the library without writing to the registry. A failure here or below
        // gives null, which ComDispatch accepts.
        if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library))) return nullptr;
        ITypeInfo* info = nullptr;
        if (FAILED(library->GetTypeInfoOfGuid(ToGuid(iid), &info))) info = nullptr;
        library->Release();
        return info;
    }

    // Only a reference: the ComClass has to outlive every factory made for it.
    const ComClass& class_;
};

// --- registry helpers ---

LSTATUS SetDefaultValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle = nullptr;
    // Opens the key or creates it, including missing parent keys. A null name then writes the
    // key's default value, any other name a named one.
    LSTATUS s = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
    if (s != ERROR_SUCCESS) return s;
    // The size is in bytes and includes the terminating zero, as REG_SZ requires: "abc" takes (3 +
    // 1) * 2 = 8.
    s = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return s;
}

// A key that is already gone counts as success, so removal can be repeated or can follow an
// incomplete registration.
LSTATUS DeleteTree(HKEY root, const std::wstring& key) {
    LSTATUS s = RegDeleteTreeW(root, key.c_str());
    if (s == ERROR_SUCCESS) s = RegDeleteKeyW(root, key.c_str());
    return s == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : s;
}

// The per-user forms of type library registration (oleaut32 since Windows Vista; mingw-w64 declares them not).
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* path, OLECHAR* helpDir);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libId, WORD major, WORD minor, LCID lcid, SYSKIND kind);

// The classes a registration writes: the machine's (HKEY_LOCAL_MACHINE\\Software\\Classes) when the caller may
// change them, else the user's own (HKEY_CURRENT_USER\\Software\\Classes), which Windows merges into the same
// view, HKEY_CLASSES_ROOT.
class ClassesRoot {
public:
    ClassesRoot() {
        LSTATUS s = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, KEY_READ | KEY_WRITE, &key_);
        // Only a refusal of access selects the user's classes. Any other failure leaves perUser_
        // false and key_ null, and Key() then falls back to HKEY_CLASSES_ROOT.
        if (s == ERROR_ACCESS_DENIED) {
            perUser_ = true;
            s = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                &key_, nullptr);
        }
        if (s != ERROR_SUCCESS) key_ = nullptr;  // the writes through HKEY_CLASSES_ROOT then report the fault
    }
    // The object owns an open key and closes it once, so it must not be copied.
    ClassesRoot(const ClassesRoot&) = delete;
    ClassesRoot& operator=(const ClassesRoot&) = delete;
    ~ClassesRoot() {
        if (key_) RegCloseKey(key_);
    }

    // Tells the callers which form of type library registration to use, so that the library and
    // the classes end up under the same root.
    bool PerUser() const { return perUser_; }
    HKEY Key() const { return key_ ? key_ : HKEY_CLASSES_ROOT; }

private:
    HKEY key_ = nullptr;
    bool perUser_ = false;
};

// The library id of the type library resource of the server module.
HRESULT OwnLibraryId(const std::wstring& path, ITypeLib** library, GUID& libId) {
    // On success the caller owns the library and must release it; on failure there is nothing to
    // release. Reading the id from the resource keeps the registry entries in step with the
    // library actually built in.
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
    if (FAILED(hr)) return hr;
    TLIBATTR* attributes = nullptr;
    hr = (*library)->GetLibAttr(&attributes);
    if (FAILED(hr)) {
        (*library)->Release();
        *library = nullptr;
        return hr;
    }
    // Copied out first, because ReleaseTLibAttr frees the structure.
    libId = attributes->guid;
    (*library)->ReleaseTLibAttr(attributes);
    return S_OK;
}

}  // namespace

// Makes the error the calling thread's current error object, where a COM client can fetch it after
// a failed call. It is done as far as possible: any failure on the way is dropped, and the
// returned status remains the main report.
void PublishErrorInfo(const ErrorInfo& error, const GUID& iid) noexcept {
    std::wstring description, source;
    try {
        description = Widen(error.description);
        source = Widen(error.source);
    } catch (...) {
        return;  // out of memory: the status alone still tells the caller
    }
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return;
    create->SetGUID(iid);
    create->SetDescription(description.data());
    create->SetSource(source.data());
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        // SetErrorInfo takes its own reference, so both local ones are released afterwards.
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
}

GUID ToGuid(const Guid& g) noexcept {
    GUID out;
    out.Data1 = g.data1;
    out.Data2 = g.data2;
    out.Data3 = g.data3;
    for (int i = 0; i < 8; ++i) out.Data4[i] = g.data4[i];
    return out;
}

Guid FromGuid(const GUID& g) noexcept {
    Guid out;
    out.data1 = g.Data1;
    out.data2 = g.Data2;
    out.data3 = g.Data3;
    for (int i = 0; i < 8; ++i) out.data4[i] = g.Data4[i];
    return out;
}

// Running out of memory gets the standard E_OUTOFMEMORY, which COM clients know, instead of a
// runtime error code.
HRESULT StatusOfCaught(std::exception_ptr caught) noexcept {
    const int32_t number = ToErrorInfo(std::move(caught)).number;
    return number == errors::OutOfMemory ? E_OUTOFMEMORY : ErrorStatus(number);
}

// Gives the same status as StatusOfCaught, but also publishes number, text and source for the
// interface iid.
HRESULT PublishCaught(std::exception_ptr caught, const std::string& source, const GUID& iid) noexcept {
    ErrorNumberAndText failure = ToErrorInfo(std::move(caught));
    ErrorInfo error;
    error.number = failure.number;
    error.description = std::move(failure.description);
    try {
        error.source = source;
    } catch (...) {
        // The number and text are what the caller needs.
    }
    PublishErrorInfo(error, iid);
    return failure.number == errors::OutOfMemory ? E_OUTOFMEMORY : ErrorStatus(failure.number);
}

// Always gives a failure code. A runtime error number is packed with FACILITY_CONTROL, so 13
// becomes 0x800A000D; a negative number already is a failed HRESULT and passes through; zero and
// numbers above 0xFFFF become E_FAIL.
HRESULT ErrorStatus(int32_t number) noexcept {
    if (number > 0 && number <= 0xFFFF) return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number);
    if (number < 0) return static_cast<HRESULT>(number);
    return E_FAIL;
}

// Undoes ErrorStatus: 0x800A000D gives 13 again. Other codes stay whole, so 0x80004005 becomes
// -2147467259, which ErrorStatus turns back into the same code.
int32_t ErrorNumber(HRESULT status) noexcept {
    if (HRESULT_FACILITY(status) == FACILITY_CONTROL && FAILED(status)) return HRESULT_CODE(status);
    return static_cast<int32_t>(status);
}

// Small integers go to the narrowest runtime integer that holds their full range: VT_UI1 fits
// int16_t, while VT_UI2 reaches 65535 and needs int32_t. The caller keeps ownership of value.
Variant FromComVariant(const VARIANT& value) {
    switch (value.vt) {
        case VT_EMPTY: return Variant();
        case VT_I2: return Variant(static_cast<int16_t>(value.iVal));
        case VT_I4: return Variant(static_cast<int32_t>(value.lVal));
        case VT_INT: return Variant(static_cast<int32_t>(value.intVal));
        case VT_UI1: return Variant(static_cast<int16_t>(value.bVal));
        case VT_I1: return Variant(static_cast<int16_t>(value.cVal));
        case VT_UI2: return Variant(static_cast<int32_t>(value.uiVal));
        case VT_R8: return Variant(value.dblVal);
        case VT_R4: return Variant(static_cast<double>(value.fltVal));
        case VT_BOOL: return Variant(Bool16{value.boolVal});
        case VT_BSTR: return Variant(NarrowBstr(value.bstrVal));
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            IUnknown* object = value.vt == VT_DISPATCH ? value.pdispVal : value.punkVal;
            // A null object pointer becomes an empty object reference and not an error.
            if (!object) return Variant(Ref<Unknown>());
            return Variant(WrapForeignObject(object));
        }
        default: {
            // Unsigned, currency, decimal and dates: as the double automation would coerce them to.
            VARIANT number;
            VariantInit(&number);
            // VT_NULL has no numeric value, so it fails here and raises a type mismatch.
            if (SUCCEEDED(VariantChangeType(&number, const_cast<VARIANT*>(&value), 0, VT_R8)))
                return Variant(number.dblVal);
            RaiseStandard(errors::TypeMismatch);
        }
    }
}

void ToComVariant(const Variant& value, VARIANT* out) {
    // Releases the old content, so out has to be an initialised VARIANT. It is VT_EMPTY
    // afterwards, and remains valid if a conversion below throws.
    VariantClear(out);
    const Variant& v = value.Deref();
    struct Visitor {
        VARIANT* out;
        void operator()(std::monostate) const { out->vt = VT_EMPTY; }
        void operator()(Bool16 b) const {
            out->vt = VT_BOOL;
            out->boolVal = b.value;
        }
        void operator()(int16_t i) const {
            out->vt = VT_I2;
            out->iVal = i;
        }
        void operator()(int32_t i) const {
            out->vt = VT_I4;
            out->lVal = i;
        }
        void operator()(double d) const {
            out->vt = VT_R8;
            out->dblVal = d;
        }
        void operator()(const std::string& s) const {
            // The string is stored before the type is set: if the allocation throws, out is still
            // VT_EMPTY and can be cleared.
            out->bstrVal = Bstr(s).Detach();
            out->vt = VT_BSTR;
        }
        void operator()(const Ref<Unknown>& object) const {
            out->vt = VT_DISPATCH;
            // Set to null before anything below can throw, so clearing out never releases a stray
            // pointer.
            out->pdispVal = nullptr;
            if (!object) return;
            Ref<Dispatch> dispatch = object.As<Dispatch>();
            // A wrapped foreign object goes back as the original IDispatch, with a reference added
            // for the VARIANT, and not as a wrapper around a wrapper.
            if (auto* foreign = dynamic_cast<ForeignDispatch*>(dispatch.get())) {
                foreign->Raw()->AddRef();
                out->pdispVal = foreign->Raw();
                return;
            }
            // The initial reference belongs to the VARIANT. With neither description nor type
            // information the object can only be called late bound.
            out->pdispVal = new ComDispatch(std::move(dispatch), nullptr, nullptr);
        }
        // Reached only if a reference is still there after Deref.
        void operator()(VariantRef) const { RaiseStandard(errors::TypeMismatch); }
    };
    std::visit(Visitor{out}, v.Value());
}

void SetServerModule(HMODULE module) noexcept {
    serverModule = module;
}

HMODULE ServerModule() noexcept {
    return serverModule;
}

std::wstring ServerModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // When the buffer is too small the function returns its full size, so only a smaller n
        // means that the whole path fitted. The buffer doubles from 260 to 520 and so on until it
        // does.
        DWORD n = GetModuleFileNameW(serverModule, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) RaiseStandard(errors::FileAccess, "the path of the component library is unknown");
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

LONG ServerLocks() noexcept {
    return serverLocks;
}

IClassFactory* NewClassFactory(const ComClass& c) noexcept {
    // Gives null when memory runs out. The factory refers to c without copying it.
    return new (std::nothrow) ComClassFactory(c);
}

Ref<Unknown> WrapForeignObject(IUnknown* object) {
    IDispatch* dispatch = nullptr;
    if (SUCCEEDED(object->QueryInterface(RuntimeObjectIid(), reinterpret_cast<void**>(&dispatch)))) {
        // The cast relies on ComDispatch being what answers to this private interface id. The
        // target is taken before the Release, which may destroy the wrapper holding it.
        Ref<Unknown> own(&static_cast<ComDispatch*>(dispatch)->Target());
        dispatch->Release();
        return own;
    }
    if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
        RaiseStandard(errors::TypeMismatch);
    // The wrapper adds its own reference, so the one from QueryInterface is released afterwards.
    // The caller's reference to object is not touched.
    Ref<Unknown> wrapped = MakeObject<ForeignDispatch>(dispatch);
    dispatch->Release();
    return wrapped;
}

// Registers the type library first and then the entries of each class, stopping at the first
// failure. Entries written up to that point stay. Registering again overwrites the same values.
HRESULT RegisterServer(std::span<const ComClass> classes) noexcept {
    return Guarded([&]() -> HRESULT {
        std::wstring path = ServerModulePath();
        // REGKIND_NONE, then RegisterTypeLib with the plain path: registering while loading would record
        // the path in its \\?\ form.
        ITypeLib* library = nullptr;
        GUID libGuid{};
        HRESULT hr = OwnLibraryId(path, &library, libGuid);
        if (FAILED(hr)) return hr;
        std::wstring libId = Widen(FromGuid(libGuid).ToString());
        const ClassesRoot root;
        hr = root.PerUser() ? RegisterTypeLibForUser(library, path.data(), nullptr)
                            : RegisterTypeLib(library, path.data(), nullptr);
        library->Release();
        if (FAILED(hr)) return hr;

        for (const ComClass& c : classes) {
            std::wstring classKey = L"CLSID\\" + Widen(c.classId.ToString());
            std::wstring progId = Widen(c.progId);
            std::wstring classId = Widen(c.classId.ToString());
            // A null name means the key's default value. InprocServer32 appears twice because it
            // carries two values: the library's path and the threading model.
            const std::pair<std::wstring, std::pair<const wchar_t*, std::wstring>> entries[] = {
                {classKey, {nullptr, progId}},
                {classKey + L"\\InprocServer32", {nullptr, path}},
                {classKey + L"\\InprocServer32", {L"ThreadingModel", L"Apartment"}},
                {classKey + L"\\ProgID", {nullptr, progId}},
                {classKey + L"\\TypeLib", {nullptr, libId}},
                {progId, {nullptr, progId}},
                {progId + L"\\CLSID", {nullptr, classId}},
            };
            for (const auto& [key, value] : entries)
                if (LSTATUS s = SetDefaultValue(root.Key(), key, value.first, value.second); s != ERROR_SUCCESS)
                    return HRESULT_FROM_WIN32(s);
        }
        return S_OK;
    });
}

// Tries to remove everything even after a failure and returns the first one that matters: the
// classes' error before the type library's. If the library's id cannot be read, nothing is
// removed.
HRESULT UnregisterServer(std::span<const ComClass> classes) noexcept {
    return Guarded([&]() -> HRESULT {
        ITypeLib* library = nullptr;
        GUID libId{};
        HRESULT result = OwnLibraryId(ServerModulePath(), &library, libId);
        if (FAILED(result)) return result;
        // Only the id was needed.
        library->Release();
        // The first failure, after trying every key.
        auto removeClasses = [&](HKEY from) {
            LSTATUS first = ERROR_SUCCESS;
            for (const ComClass& c : classes)
                for (const std::wstring& key : {L"CLSID\\" + Widen(c.classId.ToString()), Widen(c.progId)})
                    if (LSTATUS s = DeleteTree(from, key); s != ERROR_SUCCESS && first == ERROR_SUCCESS) first = s;
            return first;
        };
        const ClassesRoot root;
        if (LSTATUS s = removeClasses(root.Key()); s != ERROR_SUCCESS) result = HRESULT_FROM_WIN32(s);
        // Also removes the interface keys RegisterTypeLib wrote. A library that is not registered is fine.
        HRESULT hr = root.PerUser() ? UnRegisterTypeLibForUser(libId, 1, 0, LOCALE_NEUTRAL, SYS_WIN32)
                                    : UnRegisterTypeLib(libId, 1, 0, LOCALE_NEUTRAL, SYS_WIN32);
        // A registration of the same classes for this user alone (an earlier per-user installation) would hide
        // the machine's from the user: it goes too.
        HKEY user = nullptr;
        if (!root.PerUser() &&
            RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, KEY_READ | KEY_WRITE, &user) == ERROR_SUCCESS) {
            // Its result is ignored on purpose: this is extra tidying and does not decide the
            // outcome.
            removeClasses(user);
            RegCloseKey(user);
            UnRegisterTypeLibForUser(libId, 1, 0, LOCALE_NEUTRAL, SYS_WIN32);
        }
        // The type library's error counts only if removing the classes went well, and two codes
        // are tolerated: no such registration, and a failed access to the registry.
        if (FAILED(hr) && hr != TYPE_E_REGISTRYACCESS && hr != TYPE_E_LIBNOTREGISTERED && SUCCEEDED(result))
            result = hr;
        return result;
    });
}

}  // namespace platform::win32
