// The one place the component asks the loader about itself: the counterpart of asking for the module's
// file name on the other platform.
#include "entry/library/LibraryPath.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

#include "platform/ScriptError.h"

namespace pelmorix::library {

std::string OwnLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&OwnLibraryPath), &info) == 0 || !info.dli_fname || !*info.dli_fname)
        throw platform::ScriptError(platform::errors::FileAccess, "the component cannot find its own library file");
    // The loader reports the name it was given, which may be relative to the working folder of that moment.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(info.dli_fname, nullptr), &std::free);
    if (!resolved)
        throw platform::ScriptError(platform::errors::FileAccess, std::string("the component's library file '") +
                                                                      info.dli_fname +
                                                                      "' cannot be resolved to an absolute path");
    return resolved.get();
}

}  // namespace pelmorix::library
