/*
 * Runs a script against live objects and writes one answer line for each line that holds a
 * command. Automate reads and parses the lines and hands the commands to a session, which keeps
 * the created objects by name, so a name must be created before it is used and stays valid until
 * it is released. Member calls are resolved by name at run time, and their results are turned into
 * text. Errors become answer lines as well, so a failing command does not end the script.
 */
#include "halvorin/automation/AutomationSession.h"

#ifdef _WIN32
#include "halvorin/util/OsFiles.h"
#include "platform/win32/Win32.h"
#else
#include <dlfcn.h>
#endif

#include <climits>
#include <cstdlib>
#include <istream>
#include <memory>
#include <ostream>

#include "platform/Creation.h"
#include "platform/Regional.h"
#include "platform/Store.h"

namespace halvorin::automation {

namespace {

using platform::InvokeKind;
using platform::ScriptError;
using platform::Variant;

// Raises the client's own kind of error, which Automate reports with the line number, unlike an
// error that comes from a member.
[[noreturn]] void Misused(const std::string& what) {
    throw AutomateUsageError(what);
}

// Follows a by-reference value to its target first. An empty result, as a method without a return
// value gives, reads "ok", a boolean is written as its number, and an object only as present or
// "Nothing". Value types without a branch of their own also read "ok".
std::string Answer(const Variant& value) {
    const Variant& v = value.Deref();
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "ok";
            else if constexpr (std::is_same_v<T, platform::Bool16>)
                return platform::IntegerToText(x.value);
            else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>)
                return platform::IntegerToText(x);
            else if constexpr (std::is_same_v<T, double>)
                return platform::DoubleToText(x);
            else if constexpr (std::is_same_v<T, std::string>)
                return x;
            else if constexpr (std::is_same_v<T, platform::Ref<platform::Unknown>>)
                return x ? "(object)" : "Nothing";
            else
                return "ok";
        },
        v.Value());
}

#ifdef _WIN32
// The first call returns the size needed with the terminating null, the second the length without
// it: C:\a gives 5, then 4. A second result that does not fit means the path grew in between, and
// the input is returned unchanged.
std::string Resolved(const std::string& path) {
    namespace os = util::os;
    const std::wstring wide = os::WidePath(path);
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    return os::Utf8(full);
}

// The platform's own type library is read by the system's Invoke, which also converts by-value arguments for
// by-reference parameters: the client passes every argument by value.
std::optional<platform::TypeDescription> RegisteredInterface(const std::string&) {
    return std::nullopt;
}
#else
std::string Resolved(const std::string& path) {
    // With a null buffer realpath allocates the result by malloc, hence the deleter. It fails for
    // a path that does not exist, and the text is then returned as given.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

// The default interface of a class, from the type library the registry names for it; nothing when any link
// of that chain is missing or unreadable, and the client then passes every argument by value.
std::optional<platform::TypeDescription> RegisteredInterface(const std::string& progId) {
    try {
        const platform::Guid classId = platform::ClassIdFromProgId(progId);
        platform::UserStore store = platform::UserStore::Current();
        const std::string root(platform::ClassesRoot);
        std::optional<std::string> libId = store.Read(root + "/CLSID/" + classId.ToString() + "/TypeLib", "");
        if (!libId) return std::nullopt;
        const std::string libKey = root + "/TypeLib/" + *libId;
        // Versions are tried in the order SubKeys lists them. One without a file for this
        // platform, or whose library lacks the class or its default interface, is passed over; an
        // unreadable library raises an error and ends the whole search.
        for (const std::string& version : store.SubKeys(libKey)) {
            std::optional<std::string> file =
                store.Read(libKey + "/" + version + "/0/" + std::string(platform::TypeLibraryPlatform), "");
            if (!file) continue;
            // The library lives only for this pass of the loop, so the interface description is
            // returned as a copy and not as a pointer.
            const platform::TypeLibrary library = platform::ReadTypeLibrary(*file);
            const platform::TypeDescription* coclass = library.FindType(classId);
            if (!coclass || coclass->kind != platform::TypeDescription::Kind::CoClass) continue;
            if (const platform::TypeDescription* interface = library.FindType(coclass->defaultInterfaceGuid))
                return *interface;
        }
    } catch (const ScriptError&) {
    }
    return std::nullopt;
}
#endif

}  // namespace

// The path is kept as given and resolved at each canunload, so a relative one follows the current
// directory of that moment.
AutomationSession::AutomationSession(std::string libraryPath) : libraryPath_(std::move(libraryPath)) {}

std::string AutomationSession::Execute(const AutomateCommand& command) {
    using Verb = AutomateCommand::Verb;
    switch (command.verb) {
        case Verb::New: {
            // The braces evaluate left to right: the object is created before its interface is
            // looked up, so a creation error is raised first. A failed lookup only leaves the
            // interface empty.
            NamedObject created{platform::CreateObject(command.target).As<platform::Dispatch>(),
                                RegisteredInterface(command.target)};
            // An earlier object of the same name is replaced only now, so a failed creation leaves
            // it in place.
            objects_[command.name] = std::move(created);
            return "ok";
        }
        case Verb::Get: return Invoke(Find(command.name), command.target, InvokeKind::PropertyGet, command.args);
        case Verb::Put: return Invoke(Find(command.name), command.target, InvokeKind::PropertyPut, command.args);
        case Verb::Call: return Invoke(Find(command.name), command.target, InvokeKind::Method, command.args);
        case Verb::Release:
            // Called for its error alone: erasing an unknown name would otherwise silently answer
            // "ok".
            Find(command.name);
            objects_.erase(command.name);
            return "ok";
        case Verb::Unload: platform::FreeUnusedLibraries(); return "ok";
        case Verb::CanUnload: return CanUnload();
    }
    Misused("unknown command");
}

// The reference points into objects_ and holds only until that entry is erased.
AutomationSession::NamedObject& AutomationSession::Find(const std::string& name) {
    auto it = objects_.find(name);
    if (it == objects_.end()) Misused("no object is named '" + name + "'");
    return it->second;
}

// args is the method's own copy, so entries can be swapped for references without touching the
// command.
std::string AutomationSession::Invoke(NamedObject& target, const std::string& member, InvokeKind kind,
                                      std::vector<Variant> args) {
    int32_t dispId = 0;
    if (platform::Status s = target.object->GetIdOfName(member, dispId); s != platform::status::Ok)
        throw platform::ErrorFromStatus(s, {});
    // By-reference parameters get a slot of their own: whatever the member writes there stays with the
    // client's temporary.
    std::vector<Variant> temporaries = args;
    if (target.interface)
        for (const platform::MemberDescription& m : target.interface->members) {
            // The kind must match too, since reading and writing one property can share an id
            // while their parameters differ.
            if (m.dispId != dispId || m.kind != kind) continue;
            // Arguments beyond the described parameters stay by value. With two arguments and only
            // the second parameter by reference, args[1] comes to refer to temporaries[1] and
            // args[0] is unchanged. temporaries must not be resized from here on, or these
            // references would dangle.
            for (size_t i = 0; i < args.size() && i < m.params.size(); ++i)
                if (m.params[i].byRef) args[i] = Variant::ByRef(temporaries[i]);
        }
    return Answer(platform::InvokeById(*target.object, dispId, kind, args));
}

#ifdef _WIN32
std::string AutomationSession::CanUnload() const {
    const std::string path = Resolved(libraryPath_);
    // Loaded by CoCreateInstance in this process, or not at all; GetModuleHandle adds no count.
    HMODULE module = GetModuleHandleW(util::os::WidePath(path).c_str());
    if (!module) Misused("library '" + path + "' is not loaded");
    auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
    if (!canUnloadNow) Misused("library '" + path + "' does not export DllCanUnloadNow");
    // Any status other than S_OK, S_FALSE included, reads as "no". The question itself unloads
    // nothing.
    return canUnloadNow() == S_OK ? "yes" : "no";
}
#else
std::string AutomationSession::CanUnload() const {
    const std::string path = Resolved(libraryPath_);
    bool loaded = false;
    // Both sides are resolved, so a relative path or a symbolic link still matches. Only libraries
    // the runtime lists count, not whatever else the process has loaded.
    for (const std::string& p : platform::LoadedLibraries()) loaded = loaded || Resolved(p) == path;
    if (!loaded) Misused("library '" + path + "' is not loaded");
    // Already loaded by the runtime: this only adds a count to the loader's handle.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) Misused("library '" + path + "' is not loaded");
    auto canUnloadNow = reinterpret_cast<platform::DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    std::string answer;
    if (canUnloadNow) answer = canUnloadNow() == platform::status::Ok ? "yes" : "no";
    // Gives back the count added above before the missing export is reported, so that path does
    // not leave the library pinned. Afterwards the function pointer is only compared with null,
    // never called.
    dlclose(handle);
    if (!canUnloadNow) Misused("library '" + path + "' does not export DllCanUnloadNow");
    return answer;
}
#endif

void Automate(std::istream& in, std::ostream& out, const std::string& libraryPath) {
    // Objects the script never releases stay in the session until this function returns.
    AutomationSession session(libraryPath);
    std::string line;
    // Blank and comment lines are counted too, so the number matches the line's place in the
    // script.
    for (int64_t number = 1; std::getline(in, line); ++number) {
        const std::string at = "line " + std::to_string(number) + ": ";
        std::string answer;
        try {
            std::optional<AutomateCommand> command;
            // A parse error has the same type as a member's error, so it is converted here, where
            // its origin is still known, and given its line number.
            try {
                command = ParseAutomateLine(line);
            } catch (const ScriptError& e) {
                throw AutomateUsageError(at + e.Description());
            }
            // A line without a command produces no answer line at all.
            if (!command) continue;
            answer = session.Execute(*command);
        } catch (const AutomateUsageError& e) {
            answer = "error " + std::to_string(e.Number()) + ": " +
                     (e.Description().starts_with("line ") ? e.Description() : at + e.Description());
        } catch (const ScriptError& e) {
            // A member's or the runtime's error, passed on as it came.
            answer = "error " + std::to_string(e.Number()) + ": " + e.Description();
        } catch (const std::exception& e) {
            answer = "error " + std::to_string(platform::status::Fail) + ": " + at + e.what();
        }
        out << answer << "\n";
    }
    out.flush();
}

}  // namespace halvorin::automation
