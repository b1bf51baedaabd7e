#pragma once
// `run --set NAME=VALUE`: the component's settings for one run, set and read back as any late-bound client
// of its type library does, through the public settings class by ProgID, its properties and SavePrefs. The
// host never touches the store's keys; it gives the run a private copy of the store instead, so the user's
// saved settings stay as they were.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvorin::run {

struct SettingAssignment {
    std::string name;   // a property of the public settings class, e.g. "massTol"
    std::string value;  // as typed: a number literal (the same in every locale), or text for the component
};

// "NAME=VALUE"; throws std::invalid_argument saying what is wrong.
SettingAssignment ParseSettingAssignment(const std::string& text);

struct SettingValue {
    std::string name;
    std::variant<bool, int32_t, double, std::string> value;
};

// The public properties of the settings class, in the order the component holds them.
const std::vector<std::string_view>& SettingNames();

// For the lifetime of the object the process's store ($PELMORIX_STORE) is a copy of the user's store in a
// private temporary folder (an empty store when the user has none yet); then the variable is put back and
// the copy removed. Throws std::runtime_error when the copy cannot be made. Not available on Windows, where
// the store is the user's registry.
class PrivateStore {
public:
    PrivateStore();
    ~PrivateStore();
    PrivateStore(const PrivateStore&) = delete;
    PrivateStore& operator=(const PrivateStore&) = delete;

private:
    std::filesystem::path folder_;
    std::optional<std::string> previous_;
    int ownerLock_ = -1;  // held while the copy is in use, so a cleaner anywhere can tell it is
};

// Sets each property in order on one settings object created by ProgID, then calls its SavePrefs. A value
// that is a number literal is handed over as a number, any other as its text, which the component converts by
// its own rules. A value the component refuses or cannot convert raises its ScriptError, and nothing is saved.
void ApplySettings(const std::vector<SettingAssignment>& assignments);

// Sets each property in order on a new settings object without saving anything: the component's checks of
// the values, with the errors ApplySettings would give.
void CheckSettings(const std::vector<SettingAssignment>& assignments);

// The settings in force: every property of SettingNames read from a new settings object.
std::vector<SettingValue> ReadSettings();

// The settings a run with these assignments works with: every property of SettingNames, read back from a new
// settings object after the assignments (so in the component's own conversions), nothing saved.
std::vector<SettingValue> ResolveSettings(const std::vector<SettingAssignment>& assignments);

// Removes this user's private store copies (PrivateStore) in the temporary folder whose process is gone, as a
// killed run leaves them.
void RemoveStalePrivateStores();

// What the host tells the user about settings in force that the component takes without a word but that make
// a run find nothing: a mass tolerance of 0 or below leaves every XIC window empty. Empty when all is well.
std::string SettingsNote(const std::vector<SettingValue>& settings);

}  // namespace halvorin::run
