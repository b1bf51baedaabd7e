/*
 * Finds a library file, loads it just long enough to call one exported entry point, and looks into
 * the type library and the store for what registration left or why it failed. A path normally goes
 * from ResolveLibrary to CallLibraryEntry and, after a failure status, to RegistrationDiagnosis.
 * The functions share no state: each one that needs the store opens it anew.
 */
#include "halvorin/automation/LibraryFile.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "halvorin/automation/Registrar.h"
#include "platform/Creation.h"
#include "platform/Store.h"
#include "platform/TypeLibrary.h"
#include "platform/VersionInfo.h"

namespace halvorin::automation {

namespace {

using platform::ScriptError;

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// Owns one loader handle and gives it back in the destructor; a copy would close it twice, so
// copying is deleted. When the constructor throws, the destructor does not run, so dlclose never
// sees a null handle.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path) {
        // RTLD_NOW resolves the library's functions at load time, so a missing one shows up here
        // as a load error and not in the middle of the entry point.
        int flags = RTLD_NOW | RTLD_LOCAL;
#if defined(__SANITIZE_ADDRESS__)
        flags |= RTLD_NODELETE;  // keeps the code mapped for the leak report at exit
#endif
        handle_ = dlopen(path.c_str(), flags);
        if (!handle_) {
            // Fetched once into a variable, because dlerror clears the message as it returns it.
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

}  // namespace

std::string ResolveLibrary(const std::string& libraryPath) {
    if (libraryPath.empty()) throw ScriptError(platform::errors::InvalidArgument, "no library file given");
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(libraryPath.c_str(), nullptr), &std::free);
    if (!resolved)
        throw ScriptError(platform::errors::FileAccess, "library file " + Quoted(libraryPath) + " not found");
    return resolved.get();
}

std::optional<platform::Status> CallLibraryEntry(const std::string& path, const char* name) {
    // The library stays loaded until the entry point has returned; its status is a plain value and
    // survives the unloading.
    LoadedLibrary library(path);
    auto function = reinterpret_cast<platform::DllRegisterServerFn>(library.Symbol(name));
    if (!function) return std::nullopt;
    return function();
}

// Works by elimination: first the type library is read, then the store, and the first error met is
// the answer. If both can be read, what remains is that the store could not be written.
std::string RegistrationDiagnosis(const std::string& libraryPath) {
    try {
        platform::ReadTypeLibrary(libraryPath);
    } catch (const ScriptError& e) {
        return e.Description();
    }
    try {
        platform::UserStore store = platform::UserStore::Current();
        // The result does not matter; the call is made for the error it raises when the store
        // cannot be read.
        store.KeyExists(platform::ClassesRoot);
        return "the store " + Quoted(store.Path()) + " could not be changed";
    } catch (const ScriptError& e) {
        return e.Description();
    }
}

// Follows two links: the ProgID's key gives the class id, and the class id's key gives the library
// file. A missing link or a store error both end in nothing.
std::optional<std::string> RegisteredLibrary(const std::string& progId) {
    try {
        const platform::UserStore store = platform::UserStore::Current();
        const std::string root(platform::ClassesRoot);
        const std::optional<std::string> classId = store.Read(root + "/" + progId + "/CLSID", "");
        if (!classId) return std::nullopt;
        return store.Read(root + "/CLSID/" + *classId + "/InprocServer32", "");
    } catch (const ScriptError&) {
        return std::nullopt;
    }
}

std::string DefaultLibraryPath() {
    char exe[PATH_MAX + 1];
    // readlink writes no terminating null, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
    if (n <= 0)
        throw ScriptError(platform::errors::FileAccess, "the folder of the running program cannot be determined");
    std::string path(exe, static_cast<size_t>(n));
    // Keeps the trailing slash, so file names can be appended directly: /opt/app/bin/tool gives
    // /opt/app/bin/.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const std::string beside = folder + "libpelmorix.so";
#ifdef HALVORIN_LIBRARY_FOLDER
    // Installed, the program is in bin/ and the libraries in a private folder; the build tree keeps them together.
    if (access(beside.c_str(), F_OK) != 0) {
        const std::string installed =
            std::filesystem::path(folder + HALVORIN_LIBRARY_FOLDER "/libpelmorix.so").lexically_normal().string();
        if (access(installed.c_str(), F_OK) == 0) return installed;
    }
#endif
    // Returned without a promise that the file exists; when it does not, ResolveLibrary later
    // reports this path as not found.
    return beside;
}

std::string LibraryFileVersion(const std::string& libraryPath) {
    const auto& v = platform::ReadVersionInfo(libraryPath).fileVersion;
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

}  // namespace halvorin::automation
