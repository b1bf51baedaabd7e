#pragma once
// The per-user store: hierarchical keys holding named string values. It backs both the component
// registry and the application settings.
//
// File-backed (see Store.cpp for the format and location). Every write re-reads the file under an
// inter-process lock, applies the change and replaces the file atomically, so concurrent writers in
// several processes lose nothing and a crash leaves the old or the new file. A file that cannot be parsed
// raises errors::FileAccess naming the file and line, and is never overwritten.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"

namespace platform {

// Key paths are '/'-separated, e.g. "Software/Classes/CLSID/{...}/InprocServer32". A value named "" is the
// key's default value. Key and value names compare without regard to ASCII case, as the registry does.
class PLATFORM_API UserStore {
public:
    // The store file in use: $PELMORIX_STORE when set, else $XDG_CONFIG_HOME/pelmorix/store.ini, else
    // ~/.config/pelmorix/store.ini.
    static std::string DefaultPath();
    // The store of the current user (the default path, resolved at each call so tests may change it).
    static UserStore Current();
    explicit UserStore(std::string path);

    const std::string& Path() const { return path_; }

    std::optional<std::string> Read(std::string_view key, std::string_view name) const;
    void Write(std::string_view key, std::string_view name, std::string_view value);
    // Removes one value; a missing value or key is not an error.
    void DeleteValue(std::string_view key, std::string_view name);
    // Removes a key with all its values and subkeys; a missing key is not an error.
    void DeleteTree(std::string_view key);
    bool KeyExists(std::string_view key) const;
    std::vector<std::string> SubKeys(std::string_view key) const;  // immediate children, names only
    std::vector<std::pair<std::string, std::string>> Values(std::string_view key) const;

private:
    std::string path_;
};

// The settings view: application, section and key address one string.
PLATFORM_API std::string ReadSetting(std::string_view application, std::string_view section, std::string_view key,
                                     std::string_view defaultText);
PLATFORM_API void WriteSetting(std::string_view application, std::string_view section, std::string_view key,
                               std::string_view value);
// Where the settings view keeps its values inside the store.
PLATFORM_API std::string SettingsKey(std::string_view application, std::string_view section);

}  // namespace platform
