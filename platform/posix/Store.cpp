// The store file is INI-like text, one key per section:
//
//   ; header comment
//   [Software/Classes/Pelmorix.ProcessClass/CLSID]
//   @="{...}"
//   "Start Mass"="100"
//
// "@" names the key's default value (""). Names and values are quoted; \\, \", \n, \r, \t and \xHH (other
// control bytes) are the escapes, every other byte stands for itself, so any byte string round-trips. A
// section path is escaped the same way but not quoted: it runs from '[' to the last ']' of its line.
// Lines starting with ';' or '#' are comments. A key without values is written only when it has no
// subkey to imply it.
#include "platform/Store.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ScriptError.h"
#include "platform/posix/AtomicFile.h"
#include "platform/posix/FileLock.h"

namespace platform {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The parts of a key path without leading and trailing '/'. An empty part in between ("a//b") is refused,
// with the reason in *problem, rather than guessed at.
std::vector<std::string_view> SplitKey(std::string_view key, std::string* problem) {
    while (key.starts_with('/')) key.remove_prefix(1);
    while (key.ends_with('/')) key.remove_suffix(1);
    std::vector<std::string_view> parts;
    if (key.empty()) return parts;
    size_t start = 0;
    for (;;) {
        size_t slash = key.find('/', start);
        std::string_view part = key.substr(start, slash == std::string_view::npos ? key.npos : slash - start);
        if (part.empty()) {
            *problem = "the key path \"" + std::string(key) + "\" has an empty part";
            return {};
        }
        parts.push_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

std::vector<std::string_view> KeyParts(std::string_view key) {
    std::string problem;
    auto parts = SplitKey(key, &problem);
    if (!problem.empty()) RaiseStandard(errors::InvalidArgument, problem);
    return parts;
}

// Keys that change something: the root is not one.
std::vector<std::string_view> WritableKeyParts(std::string_view key) {
    auto parts = KeyParts(key);
    if (parts.empty()) RaiseStandard(errors::InvalidArgument, "the store's root key cannot be changed");
    return parts;
}

std::string Join(const std::vector<std::string_view>& parts, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) path += '/';
        path += parts[i];
    }
    return path;
}

std::string Escape(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\x";
                    out += hex[byte >> 4];
                    out += hex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

struct StoreValue {
    std::string name;
    std::string text;
};

struct StoreKey {
    std::string path;  // as first written
    std::vector<StoreValue> values;

    StoreValue* Find(std::string_view name) {
        for (StoreValue& value : values)
            if (EqualNoCase(value.name, name)) return &value;
        return nullptr;
    }
};

// The whole store in memory, keyed by the lower-case path. Every existing key has its own entry, parents
// included, so deleting a subtree leaves its parent in place as the registry does.
class StoreData {
public:
    static StoreData Parse(const std::string& text, const std::string& filePath);
    std::string Serialize() const;

    const StoreKey* Find(const std::vector<std::string_view>& parts) const {
        auto it = keys_.find(Lower(Join(parts, parts.size())));
        return it == keys_.end() ? nullptr : &it->second;
    }
    StoreKey& Ensure(const std::vector<std::string_view>& parts);
    // The entries at and below `parts`, as a range of the map.
    std::pair<std::map<std::string, StoreKey>::const_iterator, std::map<std::string, StoreKey>::const_iterator>
    Children(const std::vector<std::string_view>& parts) const;

    bool SetValue(const std::vector<std::string_view>& parts, std::string_view name, std::string_view text);
    bool DeleteValue(const std::vector<std::string_view>& parts, std::string_view name);
    bool DeleteTree(const std::vector<std::string_view>& parts);

private:
    std::map<std::string, StoreKey> keys_;
};

StoreKey& StoreData::Ensure(const std::vector<std::string_view>& parts) {
    StoreKey* key = nullptr;
    std::string lower;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) lower += '/';
        lower += Lower(parts[i]);
        auto it = keys_.find(lower);
        if (it == keys_.end()) {
            // A new key keeps its parent's written case for the part they share.
            std::string path = key ? key->path + "/" + std::string(parts[i]) : std::string(parts[i]);
            it = keys_.emplace(lower, StoreKey{std::move(path), {}}).first;
        }
        key = &it->second;
    }
    return *key;
}

std::pair<std::map<std::string, StoreKey>::const_iterator, std::map<std::string, StoreKey>::const_iterator>
StoreData::Children(const std::vector<std::string_view>& parts) const {
    if (parts.empty()) return {keys_.begin(), keys_.end()};
    std::string prefix = Lower(Join(parts, parts.size())) + "/";
    auto first = keys_.lower_bound(prefix);
    auto last = first;
    while (last != keys_.end() && last->first.starts_with(prefix)) ++last;
    return {first, last};
}

bool StoreData::SetValue(const std::vector<std::string_view>& parts, std::string_view name, std::string_view text) {
    StoreKey& key = Ensure(parts);
    if (StoreValue* value = key.Find(name)) {
        if (value->text == text) return false;
        value->text = std::string(text);  // the name keeps its first written case
        return true;
    }
    key.values.push_back({std::string(name), std::string(text)});
    return true;
}

bool StoreData::DeleteValue(const std::vector<std::string_view>& parts, std::string_view name) {
    auto it = keys_.find(Lower(Join(parts, parts.size())));
    if (it == keys_.end()) return false;
    auto& values = it->second.values;
    for (auto value = values.begin(); value != values.end(); ++value) {
        if (EqualNoCase(value->name, name)) {
            values.erase(value);
            return true;
        }
    }
    return false;
}

bool StoreData::DeleteTree(const std::vector<std::string_view>& parts) {
    auto it = keys_.find(Lower(Join(parts, parts.size())));
    if (it == keys_.end()) return false;
    auto [first, last] = Children(parts);
    keys_.erase(first, last);
    keys_.erase(it);
    return true;
}

std::string StoreData::Serialize() const {
    std::string out =
        "; Pelmorix per-user store: the registry of components and the application settings.\n"
        "; [key/path] lines, then \"name\"=\"value\" lines; @ is the key's default value.\n";
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        const StoreKey& key = it->second;
        if (key.values.empty()) {
            auto below = keys_.lower_bound(it->first + "/");
            if (below != keys_.end() && below->first.starts_with(it->first + "/")) continue;  // implied
        }
        out += "\n[" + Escape(key.path) + "]\n";
        for (const StoreValue& value : key.values) {
            out += value.name.empty() ? "@" : "\"" + Escape(value.name) + "\"";
            out += "=\"" + Escape(value.text) + "\"\n";
        }
    }
    return out;
}

// Reads one line of the store file; every failure names the file and the line.
class LineParser {
public:
    LineParser(std::string_view line, const std::string& filePath, size_t lineNumber)
        : line_(line), filePath_(filePath), lineNumber_(lineNumber) {}

    [[noreturn]] void Fail(const std::string& what) const {
        RaiseStandard(errors::FileAccess, filePath_ + ", line " + std::to_string(lineNumber_) + ": " + what);
    }

    // Unescapes `text`; a quoted text ends at its closing quote, whose position goes to *end.
    std::string Unescape(std::string_view text, bool quoted, size_t* end) const {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (quoted && c == '"') {
                *end = i;
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++i >= text.size()) Fail("a \\ at the end of the line");
            switch (text[i]) {
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'x': {
                    int byte = 0;
                    for (int digit = 0; digit < 2; ++digit) {
                        char h = ++i < text.size() ? text[i] : '\0';
                        int v = h >= '0' && h <= '9'   ? h - '0'
                                : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                       : -1;
                        if (v < 0) Fail("\\x must be followed by two hexadecimal digits");
                        byte = byte * 16 + v;
                    }
                    out += static_cast<char>(byte);
                    break;
                }
                default: Fail(std::string("unknown escape \\") + text[i]);
            }
        }
        if (quoted) Fail("a quoted text without its closing \"");
        *end = text.size();
        return out;
    }

    // A quoted text starting at pos_; pos_ moves past the closing quote.
    std::string Quoted(const char* what) {
        if (pos_ >= line_.size() || line_[pos_] != '"') Fail(std::string("expected ") + what);
        size_t end = 0;
        std::string text = Unescape(line_.substr(pos_ + 1), true, &end);
        pos_ += end + 2;
        return text;
    }

    void SkipBlanks() {
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
    }

    // name=value; the name is "" for @.
    std::pair<std::string, std::string> Value() {
        std::string name;
        if (line_[pos_] == '@') {
            ++pos_;
        } else {
            name = Quoted("a quoted value name or @ at the start of the line");
        }
        SkipBlanks();
        if (pos_ >= line_.size() || line_[pos_] != '=') Fail("expected = after the value name");
        ++pos_;
        SkipBlanks();
        std::string text = Quoted("a quoted value after =");
        SkipBlanks();
        if (pos_ != line_.size()) Fail("unexpected text after the value");
        return {std::move(name), std::move(text)};
    }

    std::string_view line_;
    const std::string& filePath_;
    size_t lineNumber_;
    size_t pos_ = 0;
};

StoreData StoreData::Parse(const std::string& text, const std::string& filePath) {
    StoreData data;
    StoreKey* current = nullptr;
    std::string_view rest(text);
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);  // a byte order mark left by an editor
    for (size_t lineNumber = 1; !rest.empty(); ++lineNumber) {
        size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);

        LineParser parser(line, filePath, lineNumber);
        parser.SkipBlanks();
        if (parser.pos_ == line.size() || line[parser.pos_] == ';' || line[parser.pos_] == '#') continue;
        if (line[parser.pos_] == '[') {
            if (!line.ends_with(']') || line.size() - parser.pos_ < 2)
                parser.Fail("a [key] line without its closing ]");
            size_t end = 0;
            std::string path =
                parser.Unescape(line.substr(parser.pos_ + 1, line.size() - parser.pos_ - 2), false, &end);
            std::string problem;
            auto parts = SplitKey(path, &problem);
            if (!problem.empty()) parser.Fail(problem);
            if (parts.empty()) parser.Fail("a [key] line without a key path");
            current = &data.Ensure(parts);
            continue;
        }
        if (current == nullptr) parser.Fail("a value before the first [key] line");
        auto [name, value] = parser.Value();
        if (current->Find(name))
            parser.Fail("the value " + (name.empty() ? std::string("@") : "\"" + name + "\"") + " appears twice in [" +
                        current->path + "]");
        current->values.push_back({std::move(name), std::move(value)});
    }
    return data;
}

// Parsed versions of store files by path, reused while the file is unchanged: a large store is parsed once,
// not at every read. A new version replaces the old one; a version is never changed once cached.
class ParsedStores {
public:
    std::shared_ptr<const StoreData> Load(const std::string& path) {
        std::optional<posix::FileIdentity> known;
        std::shared_ptr<const StoreData> cached;
        {
            std::lock_guard lock(mutex_);
            if (auto it = entries_.find(path); it != entries_.end()) {
                known = it->second.identity;
                cached = it->second.data;
            }
        }
        auto version = posix::ReadFileUnlessKnown(path, known);
        if (!version) return std::make_shared<const StoreData>();
        if (!version->contents) return cached;
        auto data = std::make_shared<const StoreData>(StoreData::Parse(*version->contents, path));
        Remember(path, version->identity, data);
        return data;
    }

    void Remember(const std::string& path, const posix::FileIdentity& identity, std::shared_ptr<const StoreData> data) {
        std::lock_guard lock(mutex_);
        entries_[path] = {identity, std::move(data)};
    }

private:
    struct Entry {
        posix::FileIdentity identity;
        std::shared_ptr<const StoreData> data;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

ParsedStores& Parsed() {
    static ParsedStores stores;
    return stores;
}

std::shared_ptr<const StoreData> Load(const std::string& path) {
    return Parsed().Load(path);
}

// Runs `change` on the current contents under the writers' lock and replaces the file when it reports a
// change. A file that does not parse, or is read-only, fails before anything is written. A link is
// written through: the lock, the temporary file and the replacement belong to the file it ends at.
template <typename Change>
void Modify(const std::string& path, std::chrono::milliseconds lockWait, Change change) {
    posix::CreateFolders(posix::FolderOf(path));
    const std::string target = posix::FinalTarget(path);
    posix::FileLock lock(target + ".lock", lockWait);
    posix::RefuseReadOnly(target);
    posix::RemoveStaleTemporaries(target);
    StoreData data = *Load(target);
    if (!change(data)) return;
    auto changed = std::make_shared<const StoreData>(std::move(data));
    posix::ReplaceFileAtomically(target, changed->Serialize());
    // Under the lock nobody else replaces the file, so this is the version just written.
    if (auto version = posix::ReadFileUnlessKnown(target, std::nullopt)) {
        Parsed().Remember(target, version->identity, changed);
        if (target != path) Parsed().Remember(path, version->identity, changed);
    }
}

// A file created after this check was created after the delete, so the delete may count as done first.
bool FileExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

std::string NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::string UserStore::DefaultPath() {
    if (std::string path = NonEmptyEnv("PELMORIX_STORE"); !path.empty()) return path;
    // Relative XDG folders are to be ignored.
    if (std::string config = NonEmptyEnv("XDG_CONFIG_HOME"); config.starts_with('/'))
        return config + "/pelmorix/store.ini";
    std::string home = NonEmptyEnv("HOME");
    if (home.empty()) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) home = entry->pw_dir;
    }
    if (home.empty())
        RaiseStandard(errors::FileAccess, "no home folder for the per-user store (set HOME or PELMORIX_STORE)");
    return home + "/.config/pelmorix/store.ini";
}

UserStore UserStore::Current() {
    return UserStore(DefaultPath());
}

UserStore::UserStore(std::string path, std::chrono::milliseconds lockWait)
    : path_(std::move(path)), lockWait_(lockWait) {}

std::optional<std::string> UserStore::Read(std::string_view key, std::string_view name) const {
    std::string names[] = {std::string(name)};
    return std::move(Read(key, names).front());
}

std::vector<std::optional<std::string>> UserStore::Read(std::string_view key,
                                                        std::span<const std::string> names) const {
    auto parts = KeyParts(key);
    auto data = Load(path_);
    const StoreKey* found = data->Find(parts);
    std::vector<std::optional<std::string>> texts;
    for (const std::string& name : names) {
        std::optional<std::string> text;
        if (found)
            for (const StoreValue& value : found->values)
                if (EqualNoCase(value.name, name)) text = value.text;
        texts.push_back(std::move(text));
    }
    return texts;
}

void UserStore::Write(std::string_view key, std::string_view name, std::string_view value) {
    std::pair<std::string, std::string> values[] = {{std::string(name), std::string(value)}};
    Write(key, values);
}

void UserStore::Write(std::string_view key, std::span<const std::pair<std::string, std::string>> values) {
    auto parts = WritableKeyParts(key);
    Modify(path_, lockWait_, [&](StoreData& data) {
        bool changed = false;
        for (const auto& [name, text] : values) changed = data.SetValue(parts, name, text) || changed;
        return changed;
    });
}

void UserStore::DeleteValue(std::string_view key, std::string_view name) {
    auto parts = WritableKeyParts(key);
    if (!FileExists(path_)) return;  // nothing to delete, and no folder or lock file to leave behind
    Modify(path_, lockWait_, [&](StoreData& data) { return data.DeleteValue(parts, name); });
}

void UserStore::DeleteTree(std::string_view key) {
    auto parts = WritableKeyParts(key);
    if (!FileExists(path_)) return;
    Modify(path_, lockWait_, [&](StoreData& data) { return data.DeleteTree(parts); });
}

bool UserStore::KeyExists(std::string_view key) const {
    auto parts = KeyParts(key);
    if (parts.empty()) return true;
    return Load(path_)->Find(parts) != nullptr;
}

std::vector<std::string> UserStore::SubKeys(std::string_view key) const {
    auto parts = KeyParts(key);
    auto data = Load(path_);
    std::vector<std::string> names;
    if (!parts.empty() && data->Find(parts) == nullptr) return names;
    auto [first, last] = data->Children(parts);
    size_t depth = parts.size();
    for (auto it = first; it != last; ++it) {
        // An immediate child has exactly one more part than the key.
        const std::string& path = it->second.path;
        size_t slashes = 0;
        for (char c : path) slashes += c == '/';
        if (slashes == depth) names.push_back(path.substr(path.find_last_of('/') + 1));
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> UserStore::Values(std::string_view key) const {
    auto parts = KeyParts(key);
    auto data = Load(path_);
    std::vector<std::pair<std::string, std::string>> values;
    if (const StoreKey* found = data->Find(parts))
        for (const StoreValue& value : found->values) values.emplace_back(value.name, value.text);
    return values;
}

std::string ReadSetting(std::string_view application, std::string_view section, std::string_view key,
                        std::string_view defaultText) {
    return UserStore::Current().Read(SettingsKey(application, section), key).value_or(std::string(defaultText));
}

void WriteSetting(std::string_view application, std::string_view section, std::string_view key,
                  std::string_view value) {
    UserStore::Current().Write(SettingsKey(application, section), key, value);
}

void ReadSettings(std::string_view application, std::string_view section, std::span<Setting> settings) {
    std::vector<std::string> keys;
    for (const Setting& setting : settings) keys.push_back(setting.key);
    auto texts = UserStore::Current().Read(SettingsKey(application, section), keys);
    for (size_t i = 0; i < settings.size(); ++i)
        if (texts[i]) settings[i].text = std::move(*texts[i]);
}

void WriteSettings(std::string_view application, std::string_view section, std::span<const Setting> settings) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const Setting& setting : settings) values.emplace_back(setting.key, setting.text);
    UserStore::Current().Write(SettingsKey(application, section), values);
}

std::string SettingsLocation(std::string_view application, std::string_view section) {
    return "[" + SettingsKey(application, section) + "] of " + UserStore::DefaultPath();
}

}  // namespace platform
