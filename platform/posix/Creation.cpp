/*
 * Creates objects from a ProgID or class id, and keeps the table of running objects. A ProgID is
 * turned into a class id, which leads to a factory: first among the classes the program registered
 * itself, otherwise in a library named by the registry and loaded on first use. Loaded libraries
 * stay in a table until FreeUnusedLibraries finds them idle. Each table has its own mutex, and
 * factories and library initialisers run with none of them held, because they may call back into
 * these functions.
 */
#include "platform/Creation.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Store.h"
#include "platform/posix/Library.h"

namespace platform {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

[[noreturn]] void CannotCreate(const std::string& detail) {
    RaiseStandard(errors::CannotCreateObject, detail);
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

std::string StatusText(Status s) {
    char buf[16];
    // The cast keeps a negative status to eight hex digits; a status of 1 gives 0x00000001.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(s));
    return buf;
}

// --- classes the running program serves itself ---

struct OwnClass {
    Guid clsid;
    // May be empty; the class can then be created by its class id only.
    std::string progId;
    Ref<ClassFactory> factory;
};

struct OwnClasses {
    // Guards classes, including the search for duplicates before an insertion.
    std::mutex mutex;
    std::vector<OwnClass> classes;
};

OwnClasses& Own() {
    // Built on first use, so registrations made by static initialisers elsewhere find it ready. As
    // a registration's constructor calls this, the table is also destroyed after any static
    // registration.
    static OwnClasses own;
    return own;
}

// --- libraries loaded on demand ---

struct LoadedLibrary {
    posix::Library library;
    // Optional export: a library without it is never unloaded by FreeUnusedLibraries.
    DllCanUnloadNowFn canUnloadNow = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
};

struct Libraries {
    std::mutex mutex;
    // A creation in progress holds its own copy of the entry, so the library cannot be unloaded under it.
    std::map<std::string, std::shared_ptr<LoadedLibrary>> byPath;

    ~Libraries() {
        // Process teardown: objects made by these libraries may still be held by other static state.
        for (auto& [path, entry] : byPath) entry->library.Abandon();
    }
};

Libraries& Loaded() {
    static Libraries libraries;
    return libraries;
}

// Looks in the table, opens the library unlocked, then locks again to insert. A library that fails
// to open or lacks DllGetClassObject raises before the insertion, so the table holds only usable
// entries and a later call tries afresh.
std::shared_ptr<LoadedLibrary> LoadLibrary(const std::string& path) {
    Libraries& libs = Loaded();
    {
        std::lock_guard lock(libs.mutex);
        if (auto it = libs.byPath.find(path); it != libs.byPath.end()) return it->second;
    }
    // Opened outside the lock: the library's initialisers may call back into the runtime.
    std::string reason;
    auto entry = std::make_shared<LoadedLibrary>();
    entry->library = posix::Library::Open(path, reason);
    if (!entry->library.IsOpen()) CannotCreate("library " + Quoted(path) + " cannot be loaded: " + reason);
    entry->getClassObject = entry->library.Function<DllGetClassObjectFn>("DllGetClassObject");
    entry->canUnloadNow = entry->library.Function<DllCanUnloadNowFn>("DllCanUnloadNow");
    if (!entry->getClassObject) CannotCreate("library " + Quoted(path) + " does not export DllGetClassObject");

    std::shared_ptr<LoadedLibrary> loser;  // a twin opened by a concurrent creation; closed after the lock
    std::lock_guard lock(libs.mutex);
    // emplace leaves an existing entry alone, so two threads that opened the same path both return
    // the first one. It was given a copy, which is why entry can still be moved into loser.
    auto [it, inserted] = libs.byPath.emplace(path, entry);
    if (!inserted) loser = std::move(entry);
    return it->second;
}

Ref<Unknown> CreateFromFactory(ClassFactory& factory, const Guid& clsid) {
    Unknown* raw = nullptr;
    ErrorInfo error;
    Status s = factory.CreateInstance(Unknown::Iid, &raw, &error);
    // Taken over before the status is examined, so that an object handed out together with a
    // failure status is still released.
    Ref<Unknown> object = Ref<Unknown>::Adopt(raw);
    if (s == status::Exception) {
        // An error that already says the object cannot be created passes through with its
        // description. Any other number is replaced by CannotCreateObject, keeping the description
        // if there is one.
        if (error.number == errors::CannotCreateObject) throw ScriptError(error.number, error.description);
        CannotCreate(error.description.empty() ? "the factory of class " + clsid.ToString() + " failed"
                                               : error.description);
    }
    if (s != status::Ok)
        CannotCreate("the factory of class " + clsid.ToString() + " failed with status " + StatusText(s));
    // A factory may report Ok and still deliver null; callers rely on getting an object.
    if (!object) CannotCreate("the factory of class " + clsid.ToString() + " returned no object");
    return object;
}

// Returns its own reference, so the factory can be used after the lock is gone even if the class
// is unregistered meanwhile.
Ref<ClassFactory> OwnFactory(const Guid& clsid) {
    OwnClasses& own = Own();
    std::lock_guard lock(own.mutex);
    for (const auto& c : own.classes)
        if (c.clsid == clsid) return c.factory;
    return {};
}

std::string ClassKey(const Guid& clsid) {
    return std::string(ClassesRoot) + "/CLSID/" + clsid.ToString();
}

// Turns a store failure into a creation failure. A nullopt passes through, and callers report it
// as "not registered".
std::optional<std::string> ReadRegistry(const std::string& key) {
    try {
        return UserStore::Current().Read(key, "");
    } catch (const ScriptError& e) {
        CannotCreate(e.Description());
    }
}

}  // namespace

Guid ClassIdFromProgId(std::string_view progId) {
    // Store keys use '/' as their separator, so a ProgID containing one would address a different
    // key.
    if (progId.empty() || progId.find('/') != std::string_view::npos)
        CannotCreate(Quoted(progId) + " is not a valid ProgID");
    {
        OwnClasses& own = Own();
        std::string wanted = Lower(progId);
        // Held only to the end of this block, so the registry is read without it.
        std::lock_guard lock(own.mutex);
        for (const auto& c : own.classes)
            if (Lower(c.progId) == wanted) return c.clsid;
    }
    std::optional<std::string> text = ReadRegistry(std::string(ClassesRoot) + "/" + std::string(progId) + "/CLSID");
    if (!text) CannotCreate(Quoted(progId) + " is not registered");
    std::optional<Guid> clsid = Guid::Parse(*text);
    if (!clsid) CannotCreate(Quoted(progId) + " is registered with a malformed class id " + Quoted(*text));
    return *clsid;
}

Ref<Unknown> CreateInstance(const Guid& clsid) {
    // The program's own classes come first and hide a registry entry with the same class id.
    if (Ref<ClassFactory> factory = OwnFactory(clsid)) return CreateFromFactory(*factory, clsid);

    std::optional<std::string> path = ReadRegistry(ClassKey(clsid) + "/InprocServer32");
    if (!path) CannotCreate("class " + clsid.ToString() + " is not registered");
    // A bare or relative name would be looked up on the loader's search path or in the working folder.
    if (path->empty() || path->front() != '/')
        CannotCreate("class " + clsid.ToString() +
                     " is registered with a library path that is not absolute: " + Quoted(*path));

    // This copy raises the entry's use count, which stops FreeUnusedLibraries from unloading the
    // code while it runs below.
    std::shared_ptr<LoadedLibrary> library = LoadLibrary(*path);
    void* raw = nullptr;
    Status s = library->getClassObject(clsid, ClassFactory::Iid, &raw);
    // The pointer is used only when the status is Ok; otherwise the factory stays empty and the
    // next line raises.
    Ref<ClassFactory> factory = Ref<ClassFactory>::Adopt(s == status::Ok ? static_cast<ClassFactory*>(raw) : nullptr);
    if (!factory) CannotCreate("class " + clsid.ToString() + " is not available from " + Quoted(*path));
    Ref<Unknown> object = CreateFromFactory(*factory, clsid);
    // If the creation above throws, the reverse order of destruction does the same. The returned
    // object does not hold the entry: from here on the library's DllCanUnloadNow has to answer for
    // it.
    factory.reset();  // before `library` lets go of the entry that keeps the code mapped
    return object;
}

Ref<Unknown> CreateObject(std::string_view progId) {
    return CreateInstance(ClassIdFromProgId(progId));
}

// The checks and the insertion share one lock, so two threads cannot both register the same class.
// When a check raises, nothing has been added, and the destructor does not run for an unfinished
// object.
ClassRegistration::ClassRegistration(const Guid& clsid, std::string progId, Ref<ClassFactory> factory) : clsid_(clsid) {
    if (!factory) RaiseStandard(errors::InvalidArgument, "no class factory given for class " + clsid.ToString());
    if (progId.find('/') != std::string::npos)
        RaiseStandard(errors::InvalidArgument, Quoted(progId) + " is not a valid ProgID");
    OwnClasses& own = Own();
    std::string wanted = Lower(progId);
    std::lock_guard lock(own.mutex);
    for (const auto& c : own.classes) {
        if (c.clsid == clsid)
            RaiseStandard(errors::InvalidArgument, "class " + clsid.ToString() + " is already registered");
        // Classes without a ProgID do not clash with each other.
        if (!progId.empty() && Lower(c.progId) == wanted)
            RaiseStandard(errors::InvalidArgument, Quoted(progId) + " is already registered");
    }
    own.classes.push_back({clsid, std::move(progId), std::move(factory)});
    active_ = true;
}

ClassRegistration::~ClassRegistration() {
    if (!active_) return;
    Ref<ClassFactory> factory;  // released after the lock: its destructor may call back into the runtime
    OwnClasses& own = Own();
    std::lock_guard lock(own.mutex);
    // The constructor admits each class id once, so the match is this registration's own entry.
    auto it =
        std::find_if(own.classes.begin(), own.classes.end(), [&](const OwnClass& c) { return c.clsid == clsid_; });
    if (it != own.classes.end()) {
        factory = std::move(it->factory);
        own.classes.erase(it);
    }
}

// Removes idle libraries from the table under the lock and lets them close when the vector is
// destroyed, after the lock.
void FreeUnusedLibraries() {
    std::vector<std::shared_ptr<LoadedLibrary>> unloading;  // closed after the lock
    Libraries& libs = Loaded();
    std::lock_guard lock(libs.mutex);
    for (auto it = libs.byPath.begin(); it != libs.byPath.end();) {
        // Copies are taken from the table only under this mutex, so a count of 1 cannot rise
        // during the check. canUnloadNow is called with the mutex held and must not come back to a
        // function that locks it.
        const auto& entry = it->second;
        // use_count 1: no creation is running inside the library right now.
        if (entry.use_count() == 1 && entry->canUnloadNow && entry->canUnloadNow() == status::Ok) {
            unloading.push_back(std::move(it->second));
            it = libs.byPath.erase(it);
        } else {
            ++it;
        }
    }
}

// A snapshot in the map's sorted order; libraries may come and go once it is returned.
std::vector<std::string> LoadedLibraries() {
    Libraries& libs = Loaded();
    std::lock_guard lock(libs.mutex);
    std::vector<std::string> paths;
    for (const auto& [path, entry] : libs.byPath) paths.push_back(path);
    return paths;
}

// --- running object table ---

namespace {

struct RunningObjects {
    std::mutex mutex;
    std::map<std::string, Ref<Unknown>> byProgId;  // keys lower-cased
};

RunningObjects& Running() {
    static RunningObjects running;
    return running;
}

}  // namespace

// Allows one running object per ProgID, compared without regard to ASCII case: after "App.Main",
// registering "app.main" raises.
ActiveObjectRegistration::ActiveObjectRegistration(std::string progId, Ref<Unknown> object) {
    if (progId.empty()) RaiseStandard(errors::InvalidArgument, "no ProgID given for the running object");
    if (!object) RaiseStandard(errors::InvalidArgument, "no object given as the running instance of " + Quoted(progId));
    RunningObjects& running = Running();
    std::lock_guard lock(running.mutex);
    auto [it, inserted] = running.byProgId.emplace(Lower(progId), std::move(object));
    if (!inserted)
        RaiseStandard(errors::InvalidArgument,
                      "an instance of " + Quoted(progId) + " is already registered as running");
    // Set only once the entry is in the table. It keeps the caller's spelling, so the destructor
    // lower-cases it again to find the key.
    progId_ = std::move(progId);
}

ActiveObjectRegistration::~ActiveObjectRegistration() {
    if (progId_.empty()) return;
    Ref<Unknown> object;  // released after the lock
    RunningObjects& running = Running();
    std::lock_guard lock(running.mutex);
    if (auto it = running.byProgId.find(Lower(progId_)); it != running.byProgId.end()) {
        object = std::move(it->second);
        running.byProgId.erase(it);
    }
}

// The reference is copied under the lock, so the caller's object stays valid if its registration
// ends right afterwards. A ProgID with no entry raises instead of giving an empty reference.
Ref<Unknown> GetActiveObject(std::string_view progId) {
    RunningObjects& running = Running();
    std::lock_guard lock(running.mutex);
    if (auto it = running.byProgId.find(Lower(progId)); it != running.byProgId.end()) return it->second;
    CannotCreate("no running instance of " + Quoted(progId));
}

}  // namespace platform
