#pragma once
// The component's version information, which the build stores in the resource platform::VersionResource of
// the library file: one string table, US English (1033), Unicode code page (1200).
#include "platform/VersionInfo.h"

namespace pelmorix::library {

platform::VersionInfo ComponentVersionInfo();

}  // namespace pelmorix::library
