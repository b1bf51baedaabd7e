/*
 * Finds a component's version step by step: the ProgID gives the class id, the class's
 * InprocServer32 entry names the library, and the version is read from that file.
 */
#include "halvorin/run/ComponentVersion.h"

#include "halvorin/automation/Registrar.h"
#include "platform/Creation.h"
#include "platform/Store.h"

namespace halvorin::run {

std::string ProgramVersion() {
    return HALVORIN_VERSION;
}

std::string ComponentVersion(const std::string& progId) {
    try {
        const platform::Guid classId = platform::ClassIdFromProgId(progId);
        const std::optional<std::string> library = platform::UserStore::Current().Read(
            std::string(platform::ClassesRoot) + "/CLSID/" + classId.ToString() + "/InprocServer32", "");
        return library ? automation::LibraryFileVersion(*library) : std::string();
    } catch (const platform::ScriptError&) {
        // Only a ScriptError becomes an empty version; other exceptions reach the caller.
        return {};
    }
}

}  // namespace halvorin::run
