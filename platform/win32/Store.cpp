// The settings view over the per-user registry: HKEY_CURRENT_USER, below the same key path the file store
// uses elsewhere, one REG_SZ value a key.
#include "platform/Store.h"

#include <vector>

#include "platform/ScriptError.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32.h"

namespace platform {

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::wstring RegistryPath(std::string_view application, std::string_view section) {
    std::wstring path = win32::Widen(SettingsKey(application, section));
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

[[noreturn]] void StoreFailed(const char* what, std::string_view key, LSTATUS status) {
    RaiseStandard(errors::FileAccess, std::string("cannot ") + what + " the setting '" + std::string(key) +
                                          "' in the registry (error " + std::to_string(status) + ")");
}

// The registry has no transaction over several values. The values of one section are read and written as a
// whole under a mutex of the user's session named after it, so no reader of this runtime meets half of
// another process's save; a process killed in the middle of a save still leaves the values it had written.
// A holder that stops does not block the others for good: the wait is bounded, as the file store's is.
class SectionLock {
public:
    SectionLock(std::string_view application, std::string_view section) {
        // Registry keys ignore case; mutex names do not.
        std::wstring name = L"Local\\pelmorix settings " + win32::Widen(Lower(SettingsKey(application, section)));
        handle_ = CreateMutexW(nullptr, FALSE, name.c_str());
        if (handle_ == nullptr)
            RaiseStandard(errors::FileAccess, "cannot create the settings lock " + win32::Narrow(name) + " (error " +
                                                  std::to_string(GetLastError()) + ")");
        DWORD waited = WaitForSingleObject(handle_, static_cast<DWORD>(UserStore::DefaultLockWait.count()));
        // WAIT_ABANDONED: the holder died, and its half save is all there is to read.
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            CloseHandle(handle_);
            RaiseStandard(errors::FileAccess, "the settings lock " + win32::Narrow(name) +
                                                  " is still held by another process after " +
                                                  std::to_string(UserStore::DefaultLockWait.count() / 1000) +
                                                  " s (a program stopped while saving?); nothing was written");
        }
    }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;
    ~SectionLock() {
        ReleaseMutex(handle_);
        CloseHandle(handle_);
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace

std::string ReadSetting(std::string_view application, std::string_view section, std::string_view key,
                        std::string_view defaultText) {
    HKEY handle = nullptr;
    LSTATUS s = RegOpenKeyExW(HKEY_CURRENT_USER, RegistryPath(application, section).c_str(), 0, KEY_READ, &handle);
    if (s == ERROR_FILE_NOT_FOUND) return std::string(defaultText);
    if (s != ERROR_SUCCESS) StoreFailed("read", key, s);
    std::wstring name = win32::Widen(key);
    std::vector<wchar_t> buffer(64);
    for (;;) {
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        s = RegQueryValueExW(handle, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
        if (s == ERROR_MORE_DATA) {
            buffer.resize(bytes / sizeof(wchar_t) + 1);
            continue;
        }
        RegCloseKey(handle);
        if (s == ERROR_FILE_NOT_FOUND) return std::string(defaultText);
        if (s != ERROR_SUCCESS) StoreFailed("read", key, s);
        if (type != REG_SZ && type != REG_EXPAND_SZ) RaiseStandard(errors::TypeMismatch);
        size_t length = bytes / sizeof(wchar_t);
        while (length > 0 && buffer[length - 1] == L'\0') --length;
        return win32::Narrow(std::wstring_view(buffer.data(), length));
    }
}

void WriteSetting(std::string_view application, std::string_view section, std::string_view key,
                  std::string_view value) {
    HKEY handle = nullptr;
    LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, RegistryPath(application, section).c_str(), 0, nullptr, 0, KEY_WRITE,
                                nullptr, &handle, nullptr);
    if (s != ERROR_SUCCESS) StoreFailed("write", key, s);
    std::wstring name = win32::Widen(key);
    std::wstring text = win32::Widen(value);
    s = RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    if (s != ERROR_SUCCESS) StoreFailed("write", key, s);
}

void ReadSettings(std::string_view application, std::string_view section, std::span<Setting> settings) {
    SectionLock lock(application, section);
    for (Setting& setting : settings) setting.text = ReadSetting(application, section, setting.key, setting.text);
}

void WriteSettings(std::string_view application, std::string_view section, std::span<const Setting> settings) {
    SectionLock lock(application, section);
    for (const Setting& setting : settings) WriteSetting(application, section, setting.key, setting.text);
}

std::string SettingsLocation(std::string_view application, std::string_view section) {
    return "HKEY_CURRENT_USER\\" + win32::Narrow(RegistryPath(application, section));
}

}  // namespace platform
