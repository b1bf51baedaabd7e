#pragma once
// What registration writes into the registry (platform::ClassesRoot of the user store), taken from the type
// library in the library file itself:
//   TypeLib/{libid}/1.0                 = "Pelmorix", with FLAGS = "0" and HELPDIR = the library's folder
//   TypeLib/{libid}/1.0/0/linux         = library path
//   CLSID/{clsid}                       = ProgID
//   CLSID/{clsid}/InprocServer32        = library path, ThreadingModel = "Apartment"
//   CLSID/{clsid}/ProgID                = ProgID
//   CLSID/{clsid}/TypeLib               = {libid}
//   <ProgID>                            = ProgID
//   <ProgID>/CLSID                      = {clsid}
//   Interface/{iid}                     = interface name
//   Interface/{iid}/ProxyStubClsid32    = the standard automation marshaller
//   Interface/{iid}/TypeLib             = {libid}, Version = "1.0"
// Unregistration removes the component's own keys (CLSID/{clsid}, Interface/{iid}, TypeLib/{libid}/1.0, a
// ProgID key only while it still names this component's class) and TypeLib/{libid} once it is empty;
// shared parents and everything else stay as they are.
#include <string>

#include "platform/Dispatch.h"

namespace pelmorix::library {

inline constexpr std::string_view StandardMarshallerClassId = "{00020424-0000-0000-C000-000000000046}";

// The failing statuses of self-registration.
inline constexpr platform::Status TypeLibraryRegistrationFailed = static_cast<int32_t>(0x80040200u);
inline constexpr platform::Status ClassRegistrationFailed = static_cast<int32_t>(0x80040201u);

// Status::Ok, TypeLibraryRegistrationFailed when the library file's type library cannot be read, or
// ClassRegistrationFailed when the store refuses a change (out of memory as its own status).
platform::Status RegisterServer(const std::string& libraryPath) noexcept;
platform::Status UnregisterServer(const std::string& libraryPath) noexcept;

}  // namespace pelmorix::library
