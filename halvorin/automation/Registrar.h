#pragma once
// Registering and unregistering a component library by its own entry points, as the user's tools do.
#include <cstdint>
#include <iosfwd>
#include <string>

namespace halvorin::automation {

// The component library in the folder of the running program (libpelmorix.so; Pelmorix.dll on Windows), or,
// for an installed program, in its private library folder (HALVORIN_LIBRARY_FOLDER, relative to the program's
// folder).
std::string DefaultLibraryPath();

// The fixed file version of the library's version information, as "1.5704.0.1". errors::FileAccess naming the
// file when it has none that can be read.
std::string LibraryFileVersion(const std::string& libraryPath);

// Load the library, call its DllRegisterServer / DllUnregisterServer and write one line saying what was done
// to `out`. A library that cannot be found or loaded, that is not self-registering, or whose entry point
// fails raises a ScriptError naming the library and the reason (a failing status is the error's number).
void Register(const std::string& libraryPath, std::ostream& out);
void Unregister(const std::string& libraryPath, std::ostream& out);

// What to do when an object of `progId` cannot be created (429): the library the registry names for it and
// the command that registers the one beside this program. Empty for any other error.
std::string CreationHint(const std::string& progId, int32_t errorNumber);

}  // namespace halvorin::automation
