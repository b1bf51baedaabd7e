#pragma once
// The component's type library: its public interfaces and classes, built from the member tables the classes
// dispatch with. The build stores it in the resource platform::TypeLibraryResource of the library file, and
// registration reads it back from there.
#include <string_view>

#include "platform/Guid.h"
#include "platform/TypeLibrary.h"

namespace pelmorix::library {

inline constexpr platform::Guid TypeLibraryId = platform::GuidOf("{4A47E93F-4CC6-4A75-A88C-90CF17A29263}");
inline constexpr std::string_view TypeLibraryName = "Pelmorix";

// The public classes' dispatch tables as type library 1.0, locale neutral: each class's default interface
// (dual, derived from the dispatch interface), then the class itself.
platform::TypeLibrary ComponentTypeLibrary();

}  // namespace pelmorix::library
