#pragma once
// What the entry points of a component library ask of the runtime where the system's own component technology
// loads it (the Windows build): serving its classes, registering them, and the status of a failure, in the
// runtime's own types, so that the library's entry sees none of the backend. The system passes its class and
// interface ids laid out as Guid is.
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "platform/Dispatch.h"
#include "platform/Guid.h"
#include "platform/Object.h"

// The calling convention the system calls a library's entry points with.
#if defined(_WIN32)
#define PLATFORM_ENTRY_POINT __stdcall
#else
#define PLATFORM_ENTRY_POINT
#endif

namespace platform::inproc {

// A creatable class as the library serves it.
struct ServedClass {
    Guid classId;
    std::string progId;
    const InterfaceDescription& (*defaultInterface)();
    Ref<Unknown> (*create)();
};

// What the system tells the library's DllMain: `module` is the library itself, `reason` why it calls.
void ModuleNotice(void* module, unsigned long reason) noexcept;

// Locks taken through the class factories' LockServer.
int64_t ServerLocks() noexcept;

// A class factory for `c`, as interface `iid`, into *result. From the first one on, the process's dialogs and
// message boxes are the system's windows.
Status GetClassObject(const ServedClass& c, const Guid& iid, void** result) noexcept;

// Registers the library's type library (its resource 1) and `classes`, or removes both.
Status RegisterServer(std::span<const ServedClass> classes) noexcept;
Status UnregisterServer(std::span<const ServedClass> classes) noexcept;

// The status an entry point answers for a caught failure, as the system's callers read it.
Status StatusOfCaught(std::exception_ptr caught) noexcept;

}  // namespace platform::inproc
