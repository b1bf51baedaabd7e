#pragma once
// The per-user store: hierarchical keys holding named string values. It backs both the component
// registry and the application settings.
//
// File-backed on Linux (see posix/Store.cpp for the format and location). Every write re-reads the file under an
// inter-process lock, applies the change and replaces the file atomically, so concurrent writers in
// several processes lose nothing and a crash leaves the old or the new file. A file that cannot be parsed
// raises errors::FileAccess naming the file and line, and is never overwritten; so is a read-only one. A
// store reached through a symbolic link is written through it: the link's target is replaced. Reads parse
// the file once and keep it while it is unchanged.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
    // How long a write waits for another writer's lock before it fails naming the lock.
    static constexpr std::chrono::milliseconds DefaultLockWait{10000};
    explicit UserStore(std::string path, std::chrono::milliseconds lockWait = DefaultLockWait);

    const std::string& Path() const { return path_; }

    std::optional<std::string> Read(std::string_view key, std::string_view name) const;
    // The values of `names` from one version of the file, nullopt for each one absent.
    std::vector<std::optional<std::string>> Read(std::string_view key, std::span<const std::string> names) const;
    void Write(std::string_view key, std::string_view name, std::string_view value);
    // Several values of one key in one locked read-modify-write: every reader sees all of them or none.
    void Write(std::string_view key, std::span<const std::pair<std::string, std::string>> values);
    // Removes one value; a missing value or key is not an error.
    void DeleteValue(std::string_view key, std::string_view name);
    // Removes a key with all its values and subkeys; a missing key is not an error.
    void DeleteTree(std::string_view key);
    bool KeyExists(std::string_view key) const;
    std::vector<std::string> SubKeys(std::string_view key) const;  // immediate children, names only
    std::vector<std::pair<std::string, std::string>> Values(std::string_view key) const;

private:
    std::string path_;
    std::chrono::milliseconds lockWait_;
};

// The settings view: application, section and key address one string.
PLATFORM_API std::string ReadSetting(std::string_view application, std::string_view section, std::string_view key,
                                     std::string_view defaultText);
PLATFORM_API void WriteSetting(std::string_view application, std::string_view section, std::string_view key,
                               std::string_view value);
// Several settings of one section at once, as one version of the store holds them (the registry of the
// Windows build has no transaction: there the section's values are read and written under a named mutex of
// the user's session, which keeps the component's own readers and writers from meeting half a save).
struct Setting {
    std::string key;
    std::string text;
};
// Replaces each setting's text by the stored one; a key that is absent keeps the text given, its default.
PLATFORM_API void ReadSettings(std::string_view application, std::string_view section, std::span<Setting> settings);
PLATFORM_API void WriteSettings(std::string_view application, std::string_view section,
                                std::span<const Setting> settings);
// Where the settings view keeps its values inside the store.
PLATFORM_API std::string SettingsKey(std::string_view application, std::string_view section);
// The settings' place as a user finds it: the store file and key, or the registry key.
PLATFORM_API std::string SettingsLocation(std::string_view application, std::string_view section);

}  // namespace platform
