/*
 * Lets callers that go through a vtable reach a target that is invoked by dispatch id. A
 * DualInterface builds a vtable whose first seven entries forward to the owner's IDispatch and
 * whose remaining entries are stubs, one for each described member. A stub call arrives in
 * PelmorixDualCall, which finds the object through its face and runs Call: arguments are read from
 * the caller's stack by their described types, the target is invoked, and changed by-reference
 * values and the result are written back. The byte count returned beside the status also comes
 * from the description, so it must match what callers push.
 */
#include "platform/win32/DualInterface.h"

#include <cstring>
#include <new>

#include "platform/ScriptError.h"
#include "platform/win32/ComObjects.h"

// The slots (DualStubs.cpp): 64 stubs, 16 bytes apart.
extern "C" const unsigned char PelmorixDualStubs[];

namespace platform::win32 {

namespace {

constexpr size_t SlotCount = 64;
constexpr size_t SlotStride = 16;
constexpr size_t DispatchSlots = 7;

// A client's interface pointer is the address of the face, not of the DualInterface. The view
// field stored in the face leads back to the object, so a pointer to anything else would be
// misread here.
DualInterface& Self(void* pointer) {
    return *static_cast<DualInterface::Face*>(pointer)->view;
}

// IUnknown and IDispatch, answered by the object's own IDispatch.
HRESULT STDMETHODCALLTYPE QueryInterfaceSlot(void* self, REFIID iid, void** out) {
    return Self(self).Owner()->QueryInterface(iid, out);
}
// A count taken through the face is a count on the owner, so a client holding only the face still
// keeps the owner alive.
ULONG STDMETHODCALLTYPE AddRefSlot(void* self) {
    return Self(self).Owner()->AddRef();
}
ULONG STDMETHODCALLTYPE ReleaseSlot(void* self) {
    return Self(self).Owner()->Release();
}
HRESULT STDMETHODCALLTYPE GetTypeInfoCountSlot(void* self, UINT* count) {
    return Self(self).Owner()->GetTypeInfoCount(count);
}
HRESULT STDMETHODCALLTYPE GetTypeInfoSlot(void* self, UINT index, LCID locale, ITypeInfo** out) {
    return Self(self).Owner()->GetTypeInfo(index, locale, out);
}
HRESULT STDMETHODCALLTYPE GetIDsOfNamesSlot(void* self, REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) {
    return Self(self).Owner()->GetIDsOfNames(iid, names, count, locale, ids);
}
HRESULT STDMETHODCALLTYPE InvokeSlot(void* self, DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argError) {
    return Self(self).Owner()->Invoke(id, iid, locale, flags, params, result, excep, argError);
}

template <class F>
const void* SlotAddress(F function) {
    return reinterpret_cast<const void*>(function);
}

VARTYPE ComType(VarType type) {
    switch (type) {
        case VarType::Int16: return VT_I2;
        case VarType::Int32: return VT_I4;
        case VarType::Double: return VT_R8;
        case VarType::String: return VT_BSTR;
        case VarType::Object: return VT_DISPATCH;
        case VarType::Bool: return VT_BOOL;
        case VarType::Any: return VT_VARIANT;
        case VarType::Unknown: return VT_UNKNOWN;
        case VarType::Empty: break;
    }
    // Empty has no form as an argument. Call treats an Empty result type as no result, so it does
    // not get here that way.
    RaiseStandard(errors::TypeMismatch);
}

// Bytes a by-value argument of `type` takes on the stack; every slot is at least 4 bytes wide.
uint32_t StackBytes(VarType type) {
    // Int16 and Bool use only the low 2 bytes of their 4-byte slot; strings and objects are passed
    // as pointers.
    switch (type) {
        case VarType::Double: return sizeof(double);
        case VarType::Any: return sizeof(VARIANT);
        default: return 4;
    }
}

// Bytes a value of `type` takes in the caller's memory (behind a pointer).
size_t ValueBytes(VarType type) {
    switch (type) {
        case VarType::Int16: return sizeof(SHORT);
        case VarType::Int32: return sizeof(LONG);
        case VarType::Double: return sizeof(double);
        case VarType::Bool: return sizeof(VARIANT_BOOL);
        case VarType::Any: return sizeof(VARIANT);
        default: return sizeof(void*);
    }
}

// Must add up the same widths by which Call advances through the arguments. With 4-byte pointers,
// a Double, a by-reference String and an Int32 result take 8 + 4 + 4 = 16 bytes; the result counts
// as a pointer because the caller passes the address to fill.
uint32_t ArgumentBytes(const MemberDescription& member) {
    uint32_t bytes = 0;
    for (const ParamDescription& p : member.params) bytes += p.byRef ? sizeof(void*) : StackBytes(p.type);
    if (member.resultType != VarType::Empty) bytes += sizeof(void*);
    return bytes;
}

// The value of `type` the caller keeps at `at`; what it points to stays the caller's.
Variant Load(VarType type, const void* at) {
    if (type == VarType::Any) {
        VARIANT plain;
        VariantInit(&plain);
        // VariantCopyInd follows a VT_BYREF variant to its value, so a reference to a long holding
        // 5 arrives as a plain VT_I4 of 5. The copy is owned here and is cleared on both ways out.
        if (FAILED(VariantCopyInd(&plain, static_cast<VARIANT*>(const_cast<void*>(at)))))
            RaiseStandard(errors::TypeMismatch);
        try {
            Variant value = FromComVariant(plain);
            VariantClear(&plain);
            return value;
        } catch (...) {
            VariantClear(&plain);
            throw;
        }
    }
    VARIANT view;
    VariantInit(&view);
    view.vt = ComType(type);
    // The members of the VARIANT's union share one address, so copying to lVal fills whichever
    // member vt selects, including all 8 bytes of a double.
    std::memcpy(&view.lVal, at, ValueBytes(type));
    return FromComVariant(view);  // a view: not cleared
}

// Writes `value` into the caller's memory at `at` in `type`; `replace` frees what was there first.
void Store(VarType type, void* at, const Variant& value, bool replace) {
    VARIANT fresh;
    VariantInit(&fresh);
    ToComVariant(value, &fresh);
    if (type == VarType::Any) {
        auto* slot = static_cast<VARIANT*>(at);
        if (replace) VariantClear(slot);
        *slot = fresh;  // moved
        return;
    }
    VARIANT converted;
    VariantInit(&converted);
    // Conversion comes before anything of the caller's is freed, so a value that does not convert
    // leaves the old one intact. A VT_BSTR "12" stored as Int32 becomes VT_I4 and writes 4 bytes.
    HRESULT hr = VariantChangeType(&converted, &fresh, 0, ComType(type));
    VariantClear(&fresh);
    if (FAILED(hr)) RaiseStandard(errors::TypeMismatch);
    if (replace) {
        // SysFreeString accepts null; an interface pointer has to be tested before Release.
        if (type == VarType::String) SysFreeString(*static_cast<BSTR*>(at));
        if (type == VarType::Object || type == VarType::Unknown)
            if (auto* old = *static_cast<IUnknown**>(at)) old->Release();
    }
    std::memcpy(at, &converted.lVal, ValueBytes(type));  // ownership of a string or object moves with it
}

// An out value the call did not reach still reads as empty.
void Clear(VarType type, void* at) {
    // VariantInit rather than VariantClear: out memory may hold garbage, and clearing would try to
    // free it. For the other types zero bytes give 0, false or a null pointer.
    if (type == VarType::Any)
        VariantInit(static_cast<VARIANT*>(at));
    else
        std::memset(at, 0, ValueBytes(type));
}

}  // namespace

DualInterface::DualInterface(IDispatch* owner, Dispatch& target, const InterfaceDescription& interface)
    : face_{nullptr, this}, owner_(owner), target_(target), interface_(interface) {
    // The order is fixed by the binary layout of IUnknown followed by IDispatch; callers reach
    // these entries by position.
    slots_ = {SlotAddress(&QueryInterfaceSlot), SlotAddress(&AddRefSlot),
              SlotAddress(&ReleaseSlot),        SlotAddress(&GetTypeInfoCountSlot),
              SlotAddress(&GetTypeInfoSlot),    SlotAddress(&GetIDsOfNamesSlot),
              SlotAddress(&InvokeSlot)};
    static_assert(DispatchSlots == 7);
    // Member i sits at vtable position 7 + i and uses the stub at byte i * 16, so member 3 has
    // position 10 and offset 48. The description's member order is therefore the binary order
    // callers rely on.
    for (size_t i = 0; i < interface.members.size(); ++i) slots_.push_back(PelmorixDualStubs + i * SlotStride);
    // Taken only after the last push_back, since growth may move the array. The face also holds
    // this object's address, so the object must stay where it was built.
    face_.vtable = slots_.data();
}

std::unique_ptr<DualInterface> DualInterface::For(IDispatch* owner, Dispatch& target,
                                                  const InterfaceDescription& interface) {
    // There is one stub for each possible member, so 64 members still fit and 65 give nullptr,
    // which the caller has to handle.
    if (interface.members.size() > SlotCount) return nullptr;
    return std::make_unique<DualInterface>(owner, target, interface);
}

HRESULT DualInterface::Call(size_t index, const unsigned char* arguments, uint32_t& argumentBytes) noexcept {
    const MemberDescription& member = interface_.members[index];
    // Set before anything can fail, because the stub needs the count to pop the arguments on the
    // early E_POINTER returns and after an exception too.
    argumentBytes = ArgumentBytes(member);
    try {
        const size_t n = member.params.size();
        std::vector<Variant> given(n);  // as the caller passed them
        std::vector<Variant> slots(n);  // what the member sees behind a by-reference argument
        std::vector<Variant> args(n);
        std::vector<void*> references(n, nullptr);
        const unsigned char* at = arguments;
        for (size_t i = 0; i < n; ++i) {
            const ParamDescription& p = member.params[i];
            if (p.byRef) {
                std::memcpy(&references[i], at, sizeof(void*));
                at += sizeof(void*);
                if (!references[i]) return E_POINTER;
                given[i] = Load(p.type, references[i]);
                // The member works on this copy, never on the caller's memory; given keeps the
                // original for the comparison after the call. The vectors have their full size
                // from the start, so a reference into slots is not moved by growth.
                slots[i] = given[i];
                args[i] = Variant::ByRef(slots[i]);
            } else {
                given[i] = Load(p.type, at);
                args[i] = given[i];
                at += StackBytes(p.type);
            }
        }
        void* result = nullptr;
        if (member.resultType != VarType::Empty) {
            // By now the cursor has passed the last declared argument, where the caller put the
            // address for the result.
            std::memcpy(&result, at, sizeof(void*));
            if (!result) return E_POINTER;
            Clear(member.resultType, result);
        }

        Variant value;
        ErrorInfo error;
        Status s = target_.Invoke(member.dispId, member.kind, args, &value, &error);
        // An exception brings its number and text in error, which are published before returning;
        // any other failure status goes back as it is. Either way the by-reference arguments keep
        // the caller's values.
        if (s == status::Exception) {
            if (error.source.empty()) error.source = interface_.name;
            PublishErrorInfo(error, ToGuid(interface_.iid));
            return ErrorStatus(error.number);
        }
        if (s != status::Ok) return static_cast<HRESULT>(s);
        // Only values the member changed are written back, so an untouched string or object keeps
        // the caller's own pointer and count.
        for (size_t i = 0; i < n; ++i)
            if (references[i] && !(slots[i] == given[i])) Store(member.params[i].type, references[i], slots[i], true);
        // Nothing is freed first, since Clear has already overwritten whatever the result memory
        // held.
        if (result) Store(member.resultType, result, value, false);
        return S_OK;
    } catch (...) {
        // No C++ exception may pass through the stub into the caller, so conversion errors and
        // lack of memory leave as a status here.
        return PublishCaught(std::current_exception(), interface_.name, ToGuid(interface_.iid));
    }
}

}  // namespace platform::win32

// The slots' common routine lands here: `this` of the call, the member's index, the caller's arguments.
// The pop count goes back in the upper half (edx), the status in the lower (eax).
extern "C" uint64_t PelmorixDualCall(void* self, uint32_t member, const unsigned char* arguments) noexcept {
    uint32_t bytes = 0;
    HRESULT hr = platform::win32::Self(self).Call(member, arguments, bytes);
    // The status goes through uint32_t first: a failure is a negative HRESULT, and widening it
    // directly would fill the upper half with ones and destroy the pop count. 16 bytes with S_OK
    // give 0x0000001000000000.
    return (static_cast<uint64_t>(bytes) << 32) | static_cast<uint32_t>(hr);
}
