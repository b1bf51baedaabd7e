#pragma once
// What a program learns about a library file without loading it, and which library file holds loaded code.
//
// A resource is a named block of bytes stored in the library file beside the code (on this backend an ELF
// section that is not loaded into memory), read from the file on demand.
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace platform {

// The bytes of resource `name`. Raises errors::FileAccess naming the file and the fault when the file cannot
// be read, is not a library file, is damaged, or holds no such resource.
PLATFORM_API std::string ReadLibraryResource(const std::string& libraryPath, std::string_view name);

// The absolute path of the loaded library file (or program) whose image holds `address`. Raises
// errors::FileAccess when no loaded file holds it or its path cannot be resolved.
PLATFORM_API std::string LibraryPathContaining(const void* address);

}  // namespace platform
