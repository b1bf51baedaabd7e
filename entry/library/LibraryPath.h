#pragma once
#include <string>

namespace pelmorix::library {

// The absolute path of the library file this code was loaded from; registration records it.
// Raises errors::FileAccess when the loader cannot tell.
std::string OwnLibraryPath();

}  // namespace pelmorix::library
