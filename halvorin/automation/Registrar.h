#pragma once
// Registering and unregistering a component library by its own entry points, as the user's tools do.
#include <iosfwd>
#include <string>

namespace halvorin::automation {

// The component library in the folder of the running program (libpelmorix.so; Pelmorix.dll on Windows).
std::string DefaultLibraryPath();

// Load the library, call its DllRegisterServer / DllUnregisterServer and write one line saying what was done
// to `out`. A library that cannot be found or loaded, that is not self-registering, or whose entry point
// fails raises a ScriptError naming the library and the reason (a failing status is the error's number).
void Register(const std::string& libraryPath, std::ostream& out);
void Unregister(const std::string& libraryPath, std::ostream& out);

}  // namespace halvorin::automation
