#include "halvorin/automation/Registrar.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "platform/Creation.h"
#include "platform/Store.h"
#include "platform/TypeLibrary.h"

namespace halvorin::automation {

namespace {

using platform::ScriptError;

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

std::string StatusText(platform::Status s) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(s));
    return text;
}

// What a self-registration status means, for the message.
std::string StatusMeaning(platform::Status s) {
    switch (static_cast<uint32_t>(s)) {
        case 0x80040200u: return "the type library could not be registered";
        case 0x80040201u: return "the classes could not be registered";
        case 0x8007000Eu: return "out of memory";
        case 0x80004005u: return "unspecified failure";
        default: return "failure";
    }
}

// The entry point reports a status only; the likely causes can be checked from outside.
std::string Diagnosis(const std::string& libraryPath) {
    try {
        platform::ReadTypeLibrary(libraryPath);
    } catch (const ScriptError& e) {
        return e.Description();
    }
    try {
        platform::UserStore store = platform::UserStore::Current();
        store.KeyExists(platform::ClassesRoot);
        return "the store " + Quoted(store.Path()) + " could not be changed";
    } catch (const ScriptError& e) {
        return e.Description();
    }
}

class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path) {
        int flags = RTLD_NOW | RTLD_LOCAL;
#if defined(__SANITIZE_ADDRESS__)
        flags |= RTLD_NODELETE;  // keeps the code mapped for the leak report at exit
#endif
        handle_ = dlopen(path.c_str(), flags);
        if (!handle_) {
            const char* reason = dlerror();
            throw ScriptError(platform::errors::FileAccess,
                              "library " + Quoted(path) + " cannot be loaded: " + (reason ? reason : "unknown reason"));
        }
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() {
        dlclose(handle_);
    }

    void* Symbol(const char* name) const {
        return dlsym(handle_, name);
    }

private:
    void* handle_ = nullptr;
};

// An absolute path, so that the loader neither searches its path for a bare name nor registers a path
// that depends on the working folder.
std::string Resolved(const std::string& libraryPath) {
    if (libraryPath.empty()) throw ScriptError(platform::errors::InvalidArgument, "no library file given");
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(libraryPath.c_str(), nullptr), &std::free);
    if (!resolved)
        throw ScriptError(platform::errors::FileAccess, "library file " + Quoted(libraryPath) + " not found");
    return resolved.get();
}

void CallEntryPoint(const std::string& libraryPath, const char* entryPoint, const char* done, std::ostream& out) {
    const std::string path = Resolved(libraryPath);
    LoadedLibrary library(path);
    auto function = reinterpret_cast<platform::DllRegisterServerFn>(library.Symbol(entryPoint));
    if (!function)
        throw ScriptError(platform::errors::InvalidArgument,
                          "library " + Quoted(path) + " is not self-registering: it does not export " + entryPoint);
    if (platform::Status s = function(); s != platform::status::Ok)
        throw ScriptError(s, std::string(entryPoint) + " of " + Quoted(path) + " failed with status " + StatusText(s) +
                                 " (" + StatusMeaning(s) + "): " + Diagnosis(path));
    out << done << " " << path << "\n";
}

}  // namespace

std::string DefaultLibraryPath() {
    char exe[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
    if (n <= 0)
        throw ScriptError(platform::errors::FileAccess, "the folder of the running program cannot be determined");
    std::string path(exe, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "libpelmorix.so";
}

void Register(const std::string& libraryPath, std::ostream& out) {
    CallEntryPoint(libraryPath, "DllRegisterServer", "Registered", out);
}

void Unregister(const std::string& libraryPath, std::ostream& out) {
    CallEntryPoint(libraryPath, "DllUnregisterServer", "Unregistered", out);
}

}  // namespace halvorin::automation
