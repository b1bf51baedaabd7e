#pragma once
// The system's side of registering a component library: the file found, loaded and its entry point
// called, and what can be checked from outside when registration fails. One implementation per system.
#include <optional>
#include <string>

#include "platform/Dispatch.h"

namespace halvorin::automation {

// The library's absolute path, so that the loader neither searches for a bare name nor registers a path
// that depends on the working folder. 5 for an empty path, 75 when there is no such file.
std::string ResolveLibrary(const std::string& libraryPath);

// Loads the library and calls its self-registration entry point `name`: status::Ok when it succeeded,
// its failure status otherwise, nothing when the library does not export it. 75 when it cannot be loaded.
std::optional<platform::Status> CallLibraryEntry(const std::string& path, const char* name);

// The library file the registry names for a ProgID's class, as it was registered; nothing when the ProgID
// or its class is not registered, or the registry cannot be read.
std::optional<std::string> RegisteredLibrary(const std::string& progId);

// The likely cause of a failed self-registration of `path`.
std::string RegistrationDiagnosis(const std::string& path);

}  // namespace halvorin::automation
