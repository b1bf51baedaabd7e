// Creation by ProgID and class id, and the running object table, through the platform's own services. The
// objects found are foreign to the runtime and are reached late-bound, through their IDispatch.
#include "platform/Creation.h"

#include <cstdio>

#include "platform/win32/ComObjects.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32.h"

namespace platform {

namespace {

// The cast is there because %lX takes an unsigned long while HRESULT is signed. The result is ten
// characters, such as 0x80004002 for E_NOINTERFACE, which fit buf with their terminator.
std::string StatusText(HRESULT s) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(s));
    return buf;
}

}  // namespace

Guid ClassIdFromProgId(std::string_view progId) {
    std::wstring wide = win32::Widen(progId);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
    if (FAILED(hr)) RaiseStandard(errors::CannotCreateObject, "'" + std::string(progId) + "' is not registered");
    return win32::FromGuid(clsid);
}

// Works in two steps that raise the same error number: creating the class in whatever context COM
// allows, then wrapping it for late-bound calls. Only the text tells which step failed.
Ref<Unknown> CreateInstance(const Guid& clsid) {
    IUnknown* object = nullptr;
    HRESULT hr =
        CoCreateInstance(win32::ToGuid(clsid), nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (FAILED(hr))
        RaiseStandard(errors::CannotCreateObject, "class " + clsid.ToString() + " failed with " + StatusText(hr));
    // The count from CoCreateInstance is given back whether wrapping succeeds or throws, so the
    // wrapper can live only on a count it took itself.
    try {
        Ref<Unknown> wrapped = win32::WrapForeignObject(object);
        object->Release();
        return wrapped;
    } catch (...) {
        object->Release();
        RaiseStandard(errors::CannotCreateObject, "class " + clsid.ToString() + " has no dispatch interface");
    }
}

Ref<Unknown> CreateObject(std::string_view progId) {
    return CreateInstance(ClassIdFromProgId(progId));
}

Ref<Unknown> GetActiveObject(std::string_view progId) {
    Guid clsid = ClassIdFromProgId(progId);
    IUnknown* object = nullptr;
    // The leading :: is needed because this function's own name hides the platform's inside the
    // namespace.
    HRESULT hr = ::GetActiveObject(win32::ToGuid(clsid), nullptr, &object);
    if (FAILED(hr) || !object)
        RaiseStandard(errors::CannotCreateObject, "'" + std::string(progId) + "' is not running");
    try {
        Ref<Unknown> wrapped = win32::WrapForeignObject(object);
        object->Release();
        return wrapped;
    } catch (...) {
        // Unlike in CreateInstance, the wrapper's own error goes on to the caller unchanged.
        object->Release();
        throw;
    }
}

}  // namespace platform
