// The Windows form of the library file: the component is Pelmorix.dll beside the program, loaded with
// LoadLibrary and registered by its own DllRegisterServer, as regsvr32 does.
#include "halvorin/automation/LibraryFile.h"

#include <cstdio>

#include "halvorin/automation/Registrar.h"
#include "halvorin/util/OsFiles.h"
#include "platform/win32/Win32.h"
// After windows.h, which it needs.
#include <winver.h>

namespace halvorin::automation {

namespace {

using platform::ScriptError;
namespace os = util::os;

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// The text takes 11 bytes with its terminator, which fits the 16. HRESULT is signed and %X wants
// an unsigned value, hence the cast: E_FAIL gives "0x80004005".
std::string StatusText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Owns one loaded module for the length of a scope. The constructor throws when loading fails, so
// Symbol and the destructor can count on a module. Copying is deleted because a second owner would
// call FreeLibrary twice for one load. A pointer from Symbol must not be used after the object is
// gone.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path) : module_(LoadLibraryW(os::WidePath(path).c_str())) {
        if (!module_)
            throw ScriptError(platform::errors::FileAccess,
                              "library " + Quoted(path) + " cannot be loaded: " + os::LastErrorText());
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() { FreeLibrary(module_); }

    FARPROC Symbol(const char* name) const { return GetProcAddress(module_, name); }

private:
    HMODULE module_;
};

}  // namespace

// Returns the absolute path of an existing file, in UTF-8. An empty path is an InvalidArgument; a
// missing file and a folder both raise FileAccess, and the message quotes the path as the caller
// gave it.
std::string ResolveLibrary(const std::string& libraryPath) {
    if (libraryPath.empty()) throw ScriptError(platform::errors::InvalidArgument, "no library file given");
    const std::wstring wide = os::WidePath(libraryPath);
    // With no buffer the call returns the size needed including the terminator; with one it
    // returns the length without it. For "C:\a.dll" that is 9, then 8, and the string is cut to 8.
    // A second result as large as the buffer means the path grew between the calls, and is
    // refused.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    if (n == 0 || (n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr)) == 0 || n >= full.size())
        throw ScriptError(platform::errors::FileAccess, "library file " + Quoted(libraryPath) + " not found");
    full.resize(n);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw ScriptError(platform::errors::FileAccess, "library file " + Quoted(libraryPath) + " not found");
    return os::Utf8(full);
}

// An empty optional means the library has no entry point of that name, which the caller can tell
// from an entry that ran and failed. `library` is a local, so the module stays loaded while the
// function runs and is released on return.
std::optional<platform::Status> CallLibraryEntry(const std::string& path, const char* name) {
    LoadedLibrary library(path);
    // The step through void (*)() avoids GCC's warning about casts between unlike function types.
    // STDAPICALLTYPE has to match the entry's calling convention, or the stack is damaged on
    // 32-bit Windows.
    auto function = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void (*)()>(library.Symbol(name)));
    if (!function) return std::nullopt;
    const HRESULT s = function();
    return FAILED(s) ? s : platform::status::Ok;  // S_FALSE is a success too
}

// Finds the reason by elimination: if the type library loads, the registry is what is left to
// blame. REGKIND_NONE loads it without registering it, so asking changes nothing.
std::string RegistrationDiagnosis(const std::string& libraryPath) {
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLibEx(os::WidePath(libraryPath).c_str(), REGKIND_NONE, &library);
    if (FAILED(hr)) return "the library holds no readable type library (" + StatusText(hr) + ")";
    library->Release();
    return "the registry could not be changed";
}

namespace {

std::optional<std::string> ClassesValue(const std::wstring& key) {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // The size is in bytes and wchar_t has two here: 78 bytes are 39 units, and one more is added
    // for a terminator, making 40.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr,
                     value.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // The buffer is longer than the text, so it is cut at the first null; otherwise the nulls
    // would end up in the returned string.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return os::Utf8(value);
}

}  // namespace

// Two lookups in a chain: the ProgID's CLSID, then that class's InprocServer32. If either gives
// nothing, so does this.
std::optional<std::string> RegisteredLibrary(const std::string& progId) {
    const std::optional<std::string> classId = ClassesValue(os::WidePath(progId) + L"\\CLSID");
    if (!classId) return std::nullopt;
    return ClassesValue(L"CLSID\\" + os::WidePath(*classId) + L"\\InprocServer32");
}

std::string DefaultLibraryPath() {
    // When the path does not fit, the call returns the buffer size, so only n < size proves it is
    // whole. The buffer doubles until then: 260, 520, 1040.
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0)
            throw ScriptError(platform::errors::FileAccess, "the folder of the running program cannot be determined");
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    // The +1 keeps the separator, so the file name can be appended directly.
    return os::Utf8(exe.substr(0, exe.find_last_of(L"\\/") + 1)) + "Pelmorix.dll";
}

std::string LibraryFileVersion(const std::string& libraryPath) {
    const std::wstring path = os::WidePath(libraryPath);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::string block(size, '\0');
    // VerQueryValueW makes this point into `block`, which must therefore live until the text is
    // built.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed)
        throw ScriptError(platform::errors::FileAccess,
                          "library " + Quoted(libraryPath) + " has no version information");
    // Each 32-bit half carries two numbers, the high word first: 0x00011648 and 0x00000001 give
    // "1.5704.0.1".
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

}  // namespace halvorin::automation
