#include "halvorin/run/RunSettings.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <random>
#include <stdexcept>
#include <system_error>

#include "halvorin/automation/NumberLiteral.h"
#include "platform/Creation.h"
#include "platform/Dispatch.h"
#include "platform/Regional.h"
#include "platform/Store.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace halvorin::run {

namespace {

constexpr std::string_view SettingsProgId = "Pelmorix.MScriptPrefs";
constexpr const char* StoreVariable = "PELMORIX_STORE";

platform::Ref<platform::Dispatch> CreateSettingsObject() {
    return platform::CreateObject(SettingsProgId).As<platform::Dispatch>();
}

// What a late-bound client hands the property for the text typed: a number literal (read alike in every
// locale) as a number, anything else as the text itself. Either way the component's own conversion and checks
// decide, as they do for any dispatch client ("40000" for a channel is its overflow, "2.5" its rounding).
platform::Variant Handed(const SettingAssignment& a) {
    try {
        if (const std::optional<double> number = automation::ReadNumberLiteral(a.value)) return *number;
    } catch (const platform::ScriptError&) {
        // Beyond a double: the component's conversion of the text says so.
    }
    return a.value;
}

}  // namespace

SettingAssignment ParseSettingAssignment(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw std::invalid_argument("--set '" + text + "' is not NAME=VALUE");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

const std::vector<std::string_view>& SettingNames() {
    static const std::vector<std::string_view> names{"massTol",      "MinMass", "MaxMass",
                                                     "BPCThreshold", "UseADC",  "ADCChannel"};
    return names;
}

#ifdef _WIN32
PrivateStore::PrivateStore() {
    throw std::runtime_error("--set is not available on Windows: the settings live in the user's registry");
}
PrivateStore::~PrivateStore() = default;
void RemoveStalePrivateStores() {}
#else
namespace {

constexpr std::string_view PrivateStorePrefix = "halvorin-store-";

// The process id in "halvorin-store-PID-XXXXXX", or 0 when the name is not of that form.
pid_t PrivateStoreOwner(std::string_view name) {
    if (!name.starts_with(PrivateStorePrefix)) return 0;
    name.remove_prefix(PrivateStorePrefix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || name.size() - dash - 1 != 6) return 0;
    pid_t pid = 0;
    const auto [end, fault] = std::from_chars(name.data(), name.data() + dash, pid);
    return fault == std::errc() && end == name.data() + dash && pid > 0 ? pid : 0;
}

constexpr const char* OwnerLockName = ".owner.lock";

// True when no process holds the copy's lock. A copy without one is a run's that was killed before it took
// it, or an older program's: gone once it is an hour old.
bool OwnerIsGone(const std::filesystem::path& folder, const struct stat& info) {
    const int fd = ::open((folder / OwnerLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT && ::time(nullptr) - info.st_mtime > 3600;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

void RemoveStalePrivateStores() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) return;
    for (fs::directory_iterator it(temporary, error), end; !error && it != end; it.increment(error)) {
        const pid_t owner = PrivateStoreOwner(it->path().filename().string());
        if (owner == 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
        // Only this user's own folders, never through a link.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        // A process id names its owner only within one process namespace (a container, a test cluster) that
        // shares this folder; the owner's lock says whether the copy is in use wherever the owner runs.
        if (!OwnerIsGone(it->path(), info)) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

PrivateStore::PrivateStore() {
    namespace fs = std::filesystem;
    const std::string user = platform::UserStore::DefaultPath();
    // Named for its process, so that a later run can tell a killed run's copy from a running one's.
    std::string pattern =
        (fs::temp_directory_path() / (std::string(PrivateStorePrefix) + std::to_string(::getpid()) + "-XXXXXX"))
            .string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a private copy of the settings store");
    folder_ = pattern;
    ownerLock_ = ::open((folder_ / OwnerLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (ownerLock_ < 0 || ::flock(ownerLock_, LOCK_EX | LOCK_NB) != 0) {
        if (ownerLock_ >= 0) ::close(ownerLock_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        throw std::runtime_error("cannot create a private copy of the settings store");
    }
    const fs::path copy = folder_ / "store.ini";
    std::error_code error;
    if (fs::exists(user)) fs::copy_file(user, copy, error);
    // The copy is the run's own to write, whatever the user's file allows.
    if (!error && fs::exists(copy))
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
    if (error) {
        fs::remove_all(folder_, error);
        ::close(ownerLock_);
        throw std::runtime_error("cannot copy the settings store " + user + ": " + error.message());
    }
    if (const char* value = std::getenv(StoreVariable)) previous_ = value;
    ::setenv(StoreVariable, copy.c_str(), 1);
}

PrivateStore::~PrivateStore() {
    if (previous_)
        ::setenv(StoreVariable, previous_->c_str(), 1);
    else
        ::unsetenv(StoreVariable);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    ::close(ownerLock_);
}
#endif

namespace {

void Assign(platform::Dispatch& prefs, const std::vector<SettingAssignment>& assignments) {
    for (const SettingAssignment& a : assignments) {
        platform::Variant value = Handed(a);
        platform::InvokeByName(prefs, a.name, platform::InvokeKind::PropertyPut,
                               std::span<platform::Variant>(&value, 1));
    }
}

}  // namespace

void ApplySettings(const std::vector<SettingAssignment>& assignments) {
    platform::Ref<platform::Dispatch> prefs = CreateSettingsObject();
    Assign(*prefs, assignments);
    platform::InvokeByName(*prefs, "SavePrefs", platform::InvokeKind::Method);
}

void CheckSettings(const std::vector<SettingAssignment>& assignments) {
    Assign(*CreateSettingsObject(), assignments);
}

namespace {

std::vector<SettingValue> ReadAll(platform::Dispatch& prefs) {
    std::vector<SettingValue> values;
    for (std::string_view name : SettingNames()) {
        const platform::Variant v = platform::InvokeByName(prefs, name, platform::InvokeKind::PropertyGet);
        SettingValue setting{std::string(name), std::string()};
        std::visit(
            [&](const auto& held) {
                using T = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<T, platform::Bool16>)
                    setting.value = held.value != 0;
                else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>)
                    setting.value = static_cast<int32_t>(held);
                else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::string>)
                    setting.value = held;
            },
            v.Deref().Value());
        values.push_back(std::move(setting));
    }
    return values;
}

}  // namespace

std::vector<SettingValue> ReadSettings() {
    return ReadAll(*CreateSettingsObject());
}

std::vector<SettingValue> ResolveSettings(const std::vector<SettingAssignment>& assignments) {
    platform::Ref<platform::Dispatch> prefs = CreateSettingsObject();
    Assign(*prefs, assignments);
    return ReadAll(*prefs);
}

std::string SettingsNote(const std::vector<SettingValue>& settings) {
    for (const SettingValue& setting : settings) {
        const double* tolerance = std::get_if<double>(&setting.value);
        if (setting.name == "massTol" && tolerance && !(*tolerance > 0))
            return "the mass tolerance is " + platform::DoubleToText(*tolerance) +
                   " amu: with a tolerance of 0 or below every XIC window is empty";
    }
    return {};
}

}  // namespace halvorin::run
