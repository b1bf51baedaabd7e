// The settings view over the per-user registry: HKEY_CURRENT_USER, below the same key path the file store
// uses elsewhere, one REG_SZ value a key.
#include "platform/Store.h"

#include <vector>

#include "platform/ScriptError.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32.h"

namespace platform {

namespace {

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

}  // namespace

std::string SettingsKey(std::string_view application, std::string_view section) {
    return "Software/Application Settings/" + std::string(application) + "/" + std::string(section);
}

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

}  // namespace platform
