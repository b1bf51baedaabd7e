/*
 * Registers or unregisters a component library and words the failures for the user. Register and
 * Unregister differ only in the entry point and the word they print; both go through
 * CallEntryPoint, which resolves the path, makes the call and turns the status into an output line
 * or a ScriptError. CreationHint stands apart: it turns a failed object creation into advice based
 * on what is registered.
 */
#include "halvorin/automation/Registrar.h"

#include <cstdio>
#include <ostream>

#include "halvorin/automation/LibraryFile.h"
#include "platform/Creation.h"
#include "platform/ScriptError.h"

namespace halvorin::automation {

namespace {

using platform::ScriptError;

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// The unsigned cast prints a negative status as its 32 bits: -2147467259 becomes 0x80004005. That
// is ten characters, which fit the buffer with their null.
std::string StatusText(platform::Status s) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(s));
    return text;
}

// What a self-registration status means, for the message.
std::string StatusMeaning(platform::Status s) {
    // Compared as unsigned because these codes have the top bit set and would be negative as
    // signed values.
    switch (static_cast<uint32_t>(s)) {
        case 0x80040200u: return "the type library could not be registered";
        case 0x80040201u: return "the classes could not be registered";
        case 0x8007000Eu: return "out of memory";
        case 0x80004005u: return "unspecified failure";
        default: return "failure";
    }
}

void CallEntryPoint(const std::string& libraryPath, const char* entryPoint, const char* done, std::ostream& out) {
    const std::string path = ResolveLibrary(libraryPath);
    // An empty result means the entry point is not exported, which is reported differently from an
    // entry point that ran and failed.
    std::optional<platform::Status> s = CallLibraryEntry(path, entryPoint);
    if (!s)
        throw ScriptError(platform::errors::InvalidArgument,
                          "library " + Quoted(path) + " is not self-registering: it does not export " + entryPoint);
    // The entry point reports a status only; the likely cause is checked from outside.
    if (*s != platform::status::Ok)
        throw ScriptError(*s, std::string(entryPoint) + " of " + Quoted(path) + " failed with status " +
                                  StatusText(*s) + " (" + StatusMeaning(*s) + "): " + RegistrationDiagnosis(path));
    // Reached for the status Ok alone; any other value, even a positive one, has raised above.
    out << done << " " << path << "\n";
}

}  // namespace

std::string CreationHint(const std::string& progId, int32_t errorNumber) {
    // Other errors give an empty text, as registering the library again would not help with them.
    if (errorNumber != platform::errors::CannotCreateObject) return {};
    std::string bundled;
    try {
        // The path is an extra: if the program's own folder cannot be determined, bundled stays
        // empty and the hint is still given without it.
        bundled = " (" + DefaultLibraryPath() + ")";
    } catch (const ScriptError&) {
    }
    const std::optional<std::string> registered = RegisteredLibrary(progId);
    if (!registered)
        return "hint: " + Quoted(progId) + " is not registered; run `halvorin register` to register the library " +
               "beside this program" + bundled;
    return "hint: " + Quoted(progId) + " is registered with the library " + Quoted(*registered) +
           "; if it was moved, deleted or built anew elsewhere, run `halvorin register` to register the library "
           "beside this program" +
           bundled;
}

void Register(const std::string& libraryPath, std::ostream& out) {
    CallEntryPoint(libraryPath, "DllRegisterServer", "Registered", out);
}

void Unregister(const std::string& libraryPath, std::ostream& out) {
    CallEntryPoint(libraryPath, "DllUnregisterServer", "Unregistered", out);
}

}  // namespace halvorin::automation
