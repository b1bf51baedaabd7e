#pragma once
// The runtime's objects seen through the platform's component technology, and the platform's objects seen
// as the runtime's: IDispatch over platform::Dispatch (with the error convention of automation), class
// factories over the runtime's creation functions, and platform::Dispatch over a foreign IDispatch.
#include <exception>
#include <span>
#include <string>

#include "platform/Dispatch.h"
#include "platform/Guid.h"
#include "platform/InprocServer.h"
#include "platform/Object.h"
#include "platform/Variant.h"
#include "platform/win32/Win32.h"

namespace platform::win32 {

GUID ToGuid(const Guid& g) noexcept;
Guid FromGuid(const GUID& g) noexcept;

// The status automation callers read for a ScriptError number: the system's own small numbers live in
// FACILITY_CONTROL (so that scripts see them unchanged); a number that already is a failure status stays.
HRESULT ErrorStatus(int32_t number) noexcept;
// The number a script sees for a failure status: the reverse of ErrorStatus.
int32_t ErrorNumber(HRESULT status) noexcept;

// Records `error` for callers that ask through GetErrorInfo (vtable callers, and the script engines).
void PublishErrorInfo(const ErrorInfo& error, const GUID& iid) noexcept;

// The status of a caught failure, by the runtime's one translation: running out of memory is E_OUTOFMEMORY,
// an error number becomes its status as ErrorStatus gives it.
HRESULT StatusOfCaught(std::exception_ptr caught) noexcept;
// The same, with the failure's number and text published for GetErrorInfo, `source` naming who failed.
HRESULT PublishCaught(std::exception_ptr caught, const std::string& source, const GUID& iid) noexcept;

// Raises 13 for kinds the runtime does not carry (arrays, dates as such are converted to double).
Variant FromComVariant(const VARIANT& value);
// `out` is cleared first.
void ToComVariant(const Variant& value, VARIANT* out);

// A creatable class as the platform's component technology serves it.
using ComClass = inproc::ServedClass;

// The module the server runs in, and the library path registration records.
void SetServerModule(HMODULE module) noexcept;
HMODULE ServerModule() noexcept;
std::wstring ServerModulePath();

// Locks taken through IClassFactory::LockServer.
LONG ServerLocks() noexcept;

// A new class factory for `c`, with one count. nullptr when out of memory.
IClassFactory* NewClassFactory(const ComClass& c) noexcept;

// Registration of the type library held as resource 1 of the server module (its library id read from
// there) and of the classes.
HRESULT RegisterServer(std::span<const ComClass> classes) noexcept;
HRESULT UnregisterServer(std::span<const ComClass> classes) noexcept;

// The runtime's view of a foreign object: late-bound calls go through its IDispatch. 13 when it has none.
Ref<Unknown> WrapForeignObject(IUnknown* object);

}  // namespace platform::win32
