// libpelmorix.so through the doors its clients use: its exports, its registration in a store of the test's
// own, creation by ProgID, late-bound calls, its type library and version information read from the file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "halvorin/automation/AutomationSession.h"
#include "halvorin/automation/Registrar.h"
#include "halvorin/automation/TypeLibraryInfo.h"
#include "platform/Creation.h"
#include "platform/Forms.h"
#include "platform/Store.h"
#include "platform/TypeLibrary.h"
#include "platform/VersionInfo.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using platform::InvokeKind;
using platform::ReadTypeLibrary;
using platform::TypeDescription;
using platform::TypeLibrary;
using platform::Variant;
using platform::VarType;

// Prefix of the class registration keys read and written below. Key parts are joined with "/", so
// it needs no trailing separator.
const std::string Root(platform::ClassesRoot);

// The registry entries and the list of loaded libraries are compared with this path as plain
// strings, so realpath first resolves links and relative parts. If that fails, the built path is
// returned as it is, and the error then comes from whichever call uses it. The unique_ptr frees
// the buffer that realpath allocates.
std::string LibraryPath() {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(PELMORIX_BIN_DIR "/libpelmorix.so", nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string(PELMORIX_BIN_DIR "/libpelmorix.so");
}

// Looks up an exported function and casts it to F. The result is null if the library is not in
// memory or has no such export, so callers assert on it before calling.
template <class F>
F EntryPoint(const char* name) {
    // The runtime or the registrar has loaded the library already; this only finds it.
    void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) return nullptr;
    auto f = reinterpret_cast<F>(dlsym(handle, name));
    // Gives back the reference dlopen has just added, so this helper does not itself keep the
    // library loaded. The returned pointer is usable only while another holder, such as the
    // platform's runtime, keeps the library in memory.
    dlclose(handle);
    return f;
}

// Every key with its values, keys holding no value left out: the store keeps emptied parents.
using Snapshot = std::map<std::string, std::map<std::string, std::string>>;
// Walks the store depth first. A key enters the map only through the value loop, so one without
// values leaves no trace. The root is the empty key, and its children are joined without a leading
// "/": "" gives "A", then "A/B".
void Collect(const platform::UserStore& store, const std::string& key, Snapshot& out) {
    auto values = store.Values(key);
    for (auto& [name, value] : values) out[key][name] = value;
    for (const auto& sub : store.SubKeys(key)) Collect(store, key.empty() ? sub : key + "/" + sub, out);
}
// Flattens the whole store into one comparable map, so a test can show that an operation changed
// no value anywhere, not just under the keys it knows about.
Snapshot TakeSnapshot() {
    Snapshot s;
    Collect(platform::UserStore::Current(), "", s);
    return s;
}

// Gives each test a store file of its own, named through PELMORIX_STORE, with nothing registered
// in it. Tests that need the component registered from the start use the derived fixture.
class LibraryRegistration : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pelmorix-entry-store-XXXXXX";
        // mkstemp replaces the X characters in place and creates the file, which makes the name
        // unique. The descriptor is not needed, only the name.
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        storePath_ = pattern;
        std::filesystem::remove(storePath_);  // an absent store is an empty one
        // Has to come before anything touches the store, or registration would go to the user's
        // own one. The last argument makes it replace a value already in the environment.
        setenv("PELMORIX_STORE", storePath_.c_str(), 1);
        // With no backend set, a call that needs a dialog reports an error instead of opening one.
        platform::SetUiBackend(nullptr);
    }
    void TearDown() override {
        // Locals of the test body are destroyed by now, so objects they held no longer keep the
        // library in memory. Unloading here, while the store is still in place, stops one test's
        // component from carrying over into the next.
        platform::FreeUnusedLibraries();
        unsetenv("PELMORIX_STORE");
        std::filesystem::remove(storePath_);
        // Removing a file that does not exist is no error, so this holds whether or not a lock
        // file was made.
        std::filesystem::remove(storePath_ + ".lock");
    }

    // Registers through the same function a client would use and checks its single line of output.
    // A failed registration arrives as a ScriptError, so tests that expect one call the namespace
    // function directly.
    void Register() {
        std::ostringstream out;
        halvorin::automation::Register(LibraryPath(), out);
        EXPECT_EQ(out.str(), "Registered " + LibraryPath() + "\n");
    }
    void Unregister() {
        std::ostringstream out;
        halvorin::automation::Unregister(LibraryPath(), out);
        EXPECT_EQ(out.str(), "Unregistered " + LibraryPath() + "\n");
    }
    // Runs a script of one command per line and returns the answers as one string, in command
    // order.
    static std::string Automate(const std::string& script) {
        std::istringstream in(script);
        std::ostringstream out;
        halvorin::automation::Automate(in, out, LibraryPath());
        return out.str();
    }

    std::string storePath_;
};

// Starts each test with the component registered in the private store and its type library at
// hand, so guids and dispatch ids come from the library file and are not repeated in the tests.
class RegisteredLibrary : public LibraryRegistration {
protected:
    void SetUp() override {
        // The base must run first: it points the store to the temporary file that Register then
        // writes to.
        LibraryRegistration::SetUp();
        Register();
        library_ = ReadTypeLibrary(LibraryPath());
    }
    // Throws on an unknown name, since there is no description to refer to; the test framework
    // reports the exception as a failure. The reference points into library_ and lives as long as
    // the fixture.
    const TypeDescription& Type(const std::string& name) const {
        for (const auto& t : library_.types)
            if (t.name == name) return t;
        throw std::runtime_error("no type " + name);
    }
    // Goes the way of a late-bound client: the ProgID is looked up in the store, the object is
    // created, and its Dispatch interface is requested.
    platform::Ref<platform::Dispatch> Create(const char* progId) {
        return platform::CreateObject(progId).As<platform::Dispatch>();
    }

    TypeLibrary library_;
};

TEST(ComponentLibraryFile, ExportsExactlyTheFourEntryPoints) {
    // -D lists the dynamic symbols, those other modules can link to, and --defined-only drops the
    // ones the library merely imports. The quotes keep a path with spaces in one piece.
    std::string command = "nm -D --defined-only '" + LibraryPath() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A defined symbol is printed as address, kind letter and name, so the third field is the
        // name.
        fields >> address >> kind >> name;
        names.insert(name);
    }
    // pclose returns the exit status of the command, so a failed nm is reported as such and not as
    // a wrong set of exports.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"}));
}

TEST(ComponentLibraryFile, TypeLibraryHasTheFourTypesWithTheirFlags) {
    TypeLibrary library = ReadTypeLibrary(LibraryPath());
    EXPECT_EQ(library.name, "Pelmorix");
    EXPECT_EQ(library.VersionText(), "1.0");
    EXPECT_EQ(library.lcid, 0u);
    EXPECT_EQ(library.targetPlatform, "linux");
    ASSERT_EQ(library.references.size(), 1u);
    EXPECT_EQ(library.references[0].name, "stdole");
    EXPECT_EQ(library.references[0].libId, platform::GuidOf("{00020430-0000-0000-C000-000000000046}"));
    EXPECT_EQ(library.references[0].majorVersion, 2);
    EXPECT_EQ(library.references[0].minorVersion, 0);

    ASSERT_EQ(library.types.size(), 4u);
    // Each interface stands directly before its class. Even indexes are therefore interfaces, and
    // for a class at i the default interface is at i - 1: ProcessClass at 1 points to
    // _ProcessClass at 0.
    const char* names[] = {"_ProcessClass", "ProcessClass", "_MScriptPrefs", "MScriptPrefs"};
    for (size_t i = 0; i < 4; ++i) {
        const TypeDescription& t = library.types[i];
        EXPECT_EQ(t.name, names[i]);
        if (i % 2 == 0) {
            EXPECT_EQ(t.kind, TypeDescription::Kind::Interface);
            // Compared as sets because the order of the flags carries no meaning.
            EXPECT_EQ(std::set<std::string>(t.flags.begin(), t.flags.end()),
                      (std::set<std::string>{"dual", "hidden", "nonextensible", "oleautomation"}));
            EXPECT_EQ(t.baseName, "IDispatch");
            EXPECT_EQ(t.baseGuid, platform::Dispatch::Iid);
        } else {
            EXPECT_EQ(t.kind, TypeDescription::Kind::CoClass);
            EXPECT_EQ(t.flags, std::vector<std::string>{"creatable"});
            EXPECT_EQ(t.defaultInterfaceName, names[i - 1]);
            EXPECT_EQ(t.defaultInterfaceGuid, library.types[i - 1].guid);
        }
    }
}

// The members as the interface tables list them: name, kind, value type, parameters (name, type, by reference).
struct ExpectedMember {
    const char* name;
    InvokeKind kind;
    VarType result;
    std::vector<std::tuple<const char*, VarType, bool>> params;
};

// Compares members by position, so their order in the type library is part of the expectation. The
// size is asserted first because the loop indexes both lists by the same i.
void ExpectMembers(const TypeDescription& type, const std::vector<ExpectedMember>& expected) {
    ASSERT_EQ(type.members.size(), expected.size()) << type.name;
    std::map<std::string, int32_t> idOfName;
    std::set<int32_t> ids;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& m = type.members[i];
        SCOPED_TRACE(type.name + "." + m.name + " " + std::string(platform::KindName(m.kind)));
        EXPECT_EQ(m.name, expected[i].name);
        EXPECT_EQ(m.kind, expected[i].kind);
        EXPECT_EQ(m.resultType, expected[i].result);
        ASSERT_EQ(m.params.size(), expected[i].params.size());
        for (size_t p = 0; p < m.params.size(); ++p) {
            auto [name, paramType, byRef] = expected[i].params[p];
            EXPECT_EQ(m.params[p].name, name);
            EXPECT_EQ(m.params[p].type, paramType);
            EXPECT_EQ(m.params[p].byRef, byRef);
        }
        EXPECT_NE(m.dispId, 0) << "no member is the default member";
        // Checks the ids in both directions. A name seen for the first time must bring an unused
        // id; a name seen again must repeat its earlier one. For massTol the get stores the id and
        // the put finds it there, while two different names with one id fail at the insert.
        auto [it, first] = idOfName.emplace(m.name, m.dispId);
        if (first)
            EXPECT_TRUE(ids.insert(m.dispId).second) << "id shared with another name";
        else
            EXPECT_EQ(it->second, m.dispId) << "get and put share one id";
    }
}

TEST(ComponentLibraryFile, InterfaceMembersAreTheDispatchTables) {
    TypeLibrary library = ReadTypeLibrary(LibraryPath());
    ASSERT_EQ(library.types.size(), 4u);
    constexpr InvokeKind Method = InvokeKind::Method;
    // SampleStart and SampleEnd take the same two parameters, both by reference.
    const std::vector<std::tuple<const char*, VarType, bool>> sample{{"fileName", VarType::String, true},
                                                                     {"sampleIndex", VarType::Int16, true}};
    ExpectMembers(library.types[0], {{"ProcessActive", Method, VarType::Empty, {}},
                                     {"ShowDesc", Method, VarType::Empty, {}},
                                     {"BatchStart", Method, VarType::Empty, {}},
                                     {"BatchEnd", Method, VarType::Empty, {}},
                                     {"SampleStart", Method, VarType::Empty, sample},
                                     {"ShowPrefs", Method, VarType::Empty, {}},
                                     {"SampleEnd", Method, VarType::Empty, sample}});
    // Grows to 13 entries: SavePrefs, then a get and a put for each of the six properties.
    std::vector<ExpectedMember> prefs{{"SavePrefs", Method, VarType::Empty, {}}};
    // Only the first element names std::tuple; the list type is deduced from it and the other
    // elements convert to that type.
    for (auto [name, type, param] : {std::tuple{"UseADC", VarType::Bool, "doUse"},
                                     {"massTol", VarType::Double, "aNum"},
                                     {"BPCThreshold", VarType::Double, "aNum"},
                                     {"MinMass", VarType::Double, "aNum"},
                                     {"MaxMass", VarType::Double, "aNum"},
                                     {"ADCChannel", VarType::Int16, "aNum"}}) {
        // A get takes nothing and returns the property's type. A put returns nothing and takes one
        // argument of that type by reference. The get comes first, as in the library.
        prefs.push_back({name, InvokeKind::PropertyGet, type, {}});
        prefs.push_back({name, InvokeKind::PropertyPut, VarType::Empty, {{param, type, true}}});
    }
    ExpectMembers(library.types[2], prefs);
}

TEST(ComponentLibraryFile, VersionInformation) {
    auto info = platform::ReadVersionInfo(LibraryPath());
    // The numeric version has four parts, while the version strings below write the same release
    // as three, with the last padded: 1.5704.0.1 against "1.5704.0001".
    EXPECT_EQ(info.fileVersion, (std::array<uint16_t, 4>{1, 5704, 0, 1}));
    EXPECT_EQ(info.productVersion, (std::array<uint16_t, 4>{1, 5704, 0, 1}));
    EXPECT_EQ(info.fileType, "dll");
    EXPECT_EQ(info.language, 1033);
    EXPECT_EQ(info.codePage, 1200);
    const std::pair<const char*, const char*> fixed[] = {
        {"FileVersion", "1.5704.0001"}, {"ProductVersion", "1.5704.0001"},    {"ProductName", "Pelmorix"},
        {"InternalName", "Pelmorix"},   {"OriginalFilename", "Pelmorix.dll"}, {"OLESelfRegister", ""}};
    for (auto [key, value] : fixed) EXPECT_EQ(info.String(key), std::optional<std::string>(value)) << key;
    // For these two only presence and some text are required; the wording is left open. The assert
    // comes first because the next check dereferences the optional.
    for (const char* key : {"CompanyName", "Comments"}) {
        ASSERT_TRUE(info.String(key)) << key;
        EXPECT_FALSE(info.String(key)->empty()) << key;
    }
}

TEST(ComponentLibraryFile, DescriptionShowsTypesMembersAndVersion) {
    std::ostringstream out;
    halvorin::automation::DescribeTypeLibrary(LibraryPath(), out);
    const std::string text = out.str();
    // Looks for fragments rather than the full output, so the layout between them may change. A
    // failure prints the fragment and the whole text.
    for (const char* part :
         {"Type library Pelmorix 1.0", "interface _MScriptPrefs", "coclass ProcessClass",
          "flags: dual, hidden, nonextensible, oleautomation",
          "method SampleStart([in, out] String* fileName, [in, out] Int16* sampleIndex)", "propget massTol() as Double",
          "propput massTol([in, out] Double* aNum)", "file version: 1.5704.0.1", "OriginalFilename: \"Pelmorix.dll\""})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST_F(RegisteredLibrary, WritesTheRegistryEntries) {
    platform::UserStore store = platform::UserStore::Current();
    const std::string libId = library_.libId.ToString();
    const std::string path = LibraryPath();
    // An empty value name addresses the default value of a key.
    EXPECT_EQ(store.Read(Root + "/TypeLib/" + libId + "/1.0", ""), "Pelmorix");
    EXPECT_EQ(store.Read(Root + "/TypeLib/" + libId + "/1.0/0/linux", ""), path);
    for (auto [cls, progId] :
         {std::pair{"ProcessClass", "Pelmorix.ProcessClass"}, {"MScriptPrefs", "Pelmorix.MScriptPrefs"}}) {
        // The links must hold both ways: the ProgID leads to the class id, and the class id leads
        // to the library file, back to the ProgID and to the type library.
        const std::string key = Root + "/CLSID/" + Type(cls).guid.ToString();
        EXPECT_EQ(store.Read(Root + "/" + progId + "/CLSID", ""), Type(cls).guid.ToString());
        EXPECT_EQ(store.Read(key + "/InprocServer32", ""), path);
        EXPECT_EQ(store.Read(key + "/InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(store.Read(key + "/ProgID", ""), progId);
        EXPECT_EQ(store.Read(key + "/TypeLib", ""), libId);
    }
    for (const char* name : {"_ProcessClass", "_MScriptPrefs"}) {
        const std::string key = Root + "/Interface/" + Type(name).guid.ToString();
        EXPECT_EQ(store.Read(key, ""), name);
        EXPECT_EQ(store.Read(key + "/ProxyStubClsid32", ""), "{00020424-0000-0000-C000-000000000046}");
        EXPECT_EQ(store.Read(key + "/TypeLib", ""), libId);
    }
}

TEST_F(RegisteredLibrary, CreatesANewObjectOfEachClassByProgId) {
    for (const char* progId : {"Pelmorix.ProcessClass", "Pelmorix.MScriptPrefs"}) {
        // Both objects are alive at the same time, so different addresses prove different objects;
        // an address reused after a release cannot blur the result.
        auto first = Create(progId);
        auto second = Create(progId);
        ASSERT_TRUE(first && second) << progId;
        EXPECT_NE(first.get(), second.get()) << progId;
    }
}

TEST_F(RegisteredLibrary, ProcessActiveWithoutARunningHostGives334) {
    auto script = Create("Pelmorix.ProcessClass");
    EXPECT_SCRIPT_ERROR(platform::InvokeByName(*script, "ProcessActive", InvokeKind::Method), 334,
                        "Script processing can be started only from the Halvorin Nilo Explore module.");
}

TEST_F(RegisteredLibrary, ShowPrefsWithoutAUserInterfaceSaysSo) {
    // On a thread of its own: the preferences dialog and its settings object are per-thread state of the
    // component, released when the thread ends.
    std::thread([&] {
        // The object is created and released inside the thread. The lower-case member name also
        // shows that lookup ignores case.
        auto script = Create("Pelmorix.ProcessClass");
        EXPECT_SCRIPT_ERROR(platform::InvokeByName(*script, "showprefs", InvokeKind::Method), 5,
                            "Invalid procedure call or argument: no user interface is available to show 'Pelmorix'");
    }).join();
}

TEST_F(RegisteredLibrary, MassTolGetAndPutUnderOneNameAndSavePrefsWrites) {
    auto prefs = Create("Pelmorix.MScriptPrefs");
    // One id serves both get and put, so it is looked up once and the invoke kind selects the
    // operation. The second lookup differs only in case and must find the same id.
    int32_t id = 0, upper = 0;
    ASSERT_EQ(prefs->GetIdOfName("massTol", id), platform::status::Ok);
    ASSERT_EQ(prefs->GetIdOfName("MASSTOL", upper), platform::status::Ok);
    EXPECT_EQ(id, upper);
    // The store holds no settings yet, so this is the default. The numbers used here are exact in
    // binary, so comparing them for equality is sound.
    EXPECT_EQ(platform::InvokeById(*prefs, id, InvokeKind::PropertyGet), Variant(0.5));

    Variant value(0.25);
    // The put parameter is declared by reference, so the argument refers to value, which must
    // outlive the call. That also lets the test see whether the put wrote back to it.
    Variant arg = Variant::ByRef(value);
    platform::InvokeById(*prefs, id, InvokeKind::PropertyPut, std::span(&arg, 1));
    EXPECT_EQ(platform::InvokeById(*prefs, id, InvokeKind::PropertyGet), Variant(0.25));
    EXPECT_EQ(value, Variant(0.25)) << "a put leaves its argument unchanged";

    // "absent" is the fallback returned when nothing is stored. Getting it here shows that a put
    // changes the object alone, and that the store is written by SavePrefs.
    EXPECT_EQ(platform::ReadSetting("Pelmorix Nilo", "Script Settings", "Mass Tolerance", "absent"), "absent");
    platform::InvokeByName(*prefs, "SavePrefs", InvokeKind::Method);
    EXPECT_EQ(platform::ReadSetting("Pelmorix Nilo", "Script Settings", "Mass Tolerance", "absent"), "0.25");
}

TEST_F(RegisteredLibrary, DispatchIdsAreThoseOfTheTypeLibrary) {
    for (auto [cls, progId] :
         {std::pair{"_ProcessClass", "Pelmorix.ProcessClass"}, {"_MScriptPrefs", "Pelmorix.MScriptPrefs"}}) {
        auto object = Create(progId);
        // Clients that bind through the type library call by its ids, while late-bound ones ask
        // the object. If the two disagreed, a call could reach the wrong member.
        for (const auto& m : Type(cls).members) {
            int32_t id = 0;
            ASSERT_EQ(object->GetIdOfName(m.name, id), platform::status::Ok) << m.name;
            EXPECT_EQ(id, m.dispId) << m.name;
        }
    }
}

TEST_F(RegisteredLibrary, AutomateReachesTheMembersByName) {
    // Each of the 19 commands gives one line of output, and an error does not end the script. The
    // refused put of 0.5 leaves BPCThreshold at 10, True reads back as -1, and the unknown command
    // is reported with its own line number, 14. The library may be unloaded only after both p and
    // s are released.
    EXPECT_EQ(Automate("new p Pelmorix.MScriptPrefs\n"
                       "get p BPCThreshold\n"
                       "put p BPCThreshold 0.5\n"
                       "get p BPCThreshold\n"
                       "put p massTol 0.125\n"
                       "get p massTol\n"
                       "put p UseADC True\n"
                       "get p UseADC\n"
                       "put p MaxMass 50\n"
                       "new s Pelmorix.ProcessClass\n"
                       "call s SampleStart \"a \\\"quoted\\\" name\" 3\n"
                       "call s ProcessActive\n"
                       "get p NoSuchThing\n"
                       "frobnicate p\n"
                       "canunload\n"
                       "release p\n"
                       "release s\n"
                       "canunload\n"
                       "unload\n"),
              "ok\n10\n"
              "error 34: The intensity threshold must be set to 1 count or more.\n"
              "10\nok\n0.125\nok\n-1\n"
              "error 14: The stop mass must be higher than the start mass.\n"
              "ok\nok\n"
              "error 334: Script processing can be started only from the Halvorin Nilo Explore module.\n"
              "error 438: Object doesn't support this property or method\n"
              "error 5: line 14: unknown command 'frobnicate'\n"
              "no\nok\nok\nyes\nok\n");
    EXPECT_TRUE(platform::LoadedLibraries().empty());
}

TEST_F(RegisteredLibrary, CannotUnloadWhileAClientHoldsAnObjectOrALock) {
    // Creating the object also loads the library, which EntryPoint needs in order to find the
    // exports.
    auto prefs = Create("Pelmorix.MScriptPrefs");
    auto canUnloadNow = EntryPoint<platform::DllCanUnloadNowFn>("DllCanUnloadNow");
    auto getClassObject = EntryPoint<platform::DllGetClassObjectFn>("DllGetClassObject");
    ASSERT_TRUE(canUnloadNow && getClassObject);
    EXPECT_EQ(canUnloadNow(), platform::StatusFalse);
    // Asks for unloading while an object is alive; the library must stay in the list.
    platform::FreeUnusedLibraries();
    EXPECT_EQ(platform::LoadedLibraries(), std::vector<std::string>{LibraryPath()});
    // Releasing the last object allows unloading but does not perform it, so the two function
    // pointers can still be called.
    prefs.reset();
    EXPECT_EQ(canUnloadNow(), platform::status::Ok);

    void* raw = nullptr;
    const platform::Guid classId = Type("MScriptPrefs").guid;
    ASSERT_EQ(getClassObject(classId, platform::ClassFactory::Iid, &raw), platform::status::Ok);
    // The class object comes with a reference that belongs to the caller. Adopt takes it over
    // without adding another, so the Ref releases it exactly once.
    auto factory = platform::Ref<platform::ClassFactory>::Adopt(static_cast<platform::ClassFactory*>(raw));
    EXPECT_EQ(canUnloadNow(), platform::status::Ok) << "an unlocked factory does not hold the library";
    ASSERT_EQ(factory->LockServer(true), platform::status::Ok);
    EXPECT_EQ(canUnloadNow(), platform::StatusFalse);
    EXPECT_EQ(factory->LockServer(false), platform::status::Ok);
    // The surplus unlock is refused and must not upset the count: the library can still be
    // unloaded afterwards.
    EXPECT_EQ(factory->LockServer(false), platform::status::Fail) << "an unlock without its lock";
    EXPECT_EQ(canUnloadNow(), platform::status::Ok);
    // An unlocked factory does not hold the library, and its code lives there. It must be released
    // before the unloading below, or its release would run in code no longer mapped.
    factory.reset();

    platform::FreeUnusedLibraries();
    EXPECT_TRUE(platform::LoadedLibraries().empty());
}

TEST_F(RegisteredLibrary, ClassObjectsAreOnlyThoseOfThePublicClasses) {
    // The temporary object is released at once, but the library stays in memory until unused
    // libraries are freed.
    Create("Pelmorix.ProcessClass");  // loads the library
    auto getClassObject = EntryPoint<platform::DllGetClassObjectFn>("DllGetClassObject");
    ASSERT_TRUE(getClassObject);
    // Starts as a non-null value so that the null check after the refused call proves the function
    // cleared it.
    void* raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        getClassObject(platform::GuidOf("{6D5140C1-7436-11CE-8034-00AA006009FA}"), platform::ClassFactory::Iid, &raw),
        platform::status::ClassNotAvailable);
    EXPECT_EQ(raw, nullptr);
    const platform::Guid classId = Type("ProcessClass").guid;
    // A known class with an interface its factory does not offer gives a different status from an
    // unknown class.
    EXPECT_EQ(getClassObject(classId, platform::Dispatch::Iid, &raw), platform::status::NoInterface);
    EXPECT_EQ(raw, nullptr);
}

TEST_F(RegisteredLibrary, FactoryReportsABadStoredSettingWithItsNumberAndDescription) {
    // Stored before creation because the object reads its settings while it is being created;
    // "half" cannot be read as a number.
    platform::WriteSetting("Pelmorix Nilo", "Script Settings", "Mass Tolerance", "half");
    // Creation by ProgID reports just the general number 429. The cause is visible one level
    // lower, so the rest of the test calls the factory directly.
    EXPECT_SCRIPT_ERROR_NUMBER(Create("Pelmorix.MScriptPrefs"), 429);

    auto getClassObject = EntryPoint<platform::DllGetClassObjectFn>("DllGetClassObject");
    ASSERT_TRUE(getClassObject);
    void* raw = nullptr;
    // Getting the factory succeeds in spite of the bad setting, which matters only once an
    // instance is created.
    ASSERT_EQ(getClassObject(Type("MScriptPrefs").guid, platform::ClassFactory::Iid, &raw), platform::status::Ok);
    auto factory = platform::Ref<platform::ClassFactory>::Adopt(static_cast<platform::ClassFactory*>(raw));
    platform::Unknown* object = nullptr;
    platform::ErrorInfo error;
    EXPECT_EQ(factory->CreateInstance(platform::Unknown::Iid, &object, &error), platform::status::Exception);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(error.number, platform::errors::TypeMismatch);
    EXPECT_EQ(error.description, "Type mismatch");  // the platform's text; where it was found is a detail
}

TEST_F(RegisteredLibrary, RegisteringTwiceChangesNothing) {
    // The fixture has registered once already, so this is the state after the first registration.
    Snapshot once = TakeSnapshot();
    Register();
    EXPECT_EQ(TakeSnapshot(), once);
}

TEST_F(LibraryRegistration, UnregistrationRemovesExactlyWhatRegistrationWrote) {
    const std::string libId = ReadTypeLibrary(LibraryPath()).libId.ToString();
    platform::UserStore store = platform::UserStore::Current();
    // Neighbours of every key registration touches, another version of the same type library among them.
    store.Write(Root + "/CLSID/{6D5140C1-7436-11CE-8034-00AA006009FA}/InprocServer32", "", "/opt/other.so");
    store.Write(Root + "/Interface/{6D5140C1-7436-11CE-8034-00AA006009FA}", "", "IOther");
    store.Write(Root + "/TypeLib/" + libId + "/2.0", "", "Pelmorix, a later version");
    store.Write(Root + "/Other.Class/CLSID", "", "{6D5140C1-7436-11CE-8034-00AA006009FA}");
    // User settings live in the same store as the class entries and must survive unregistration
    // too.
    platform::WriteSetting("Pelmorix Nilo", "Script Settings", "Start Mass", "150");
    // Taken after the neighbours are written and before registration, so it is exactly the state
    // that Unregister has to restore.
    Snapshot before = TakeSnapshot();

    Register();
    Unregister();
    EXPECT_EQ(TakeSnapshot(), before);
    // With the entries gone, the ProgIDs no longer lead to a class and creation fails.
    EXPECT_SCRIPT_ERROR_NUMBER(platform::CreateObject("Pelmorix.ProcessClass"), 429);
    EXPECT_SCRIPT_ERROR_NUMBER(platform::CreateObject("Pelmorix.MScriptPrefs"), 429);

    // A second unregistration must succeed with the same message and leave the neighbours alone.
    Unregister();  // nothing left to remove
    EXPECT_EQ(TakeSnapshot(), before);
}

TEST_F(LibraryRegistration, UnregistrationOfAnEmptyStoreLeavesNoValueAndNoTypeLibraryKey) {
    Register();
    Unregister();
    EXPECT_EQ(TakeSnapshot(), Snapshot{});
    const std::string libId = ReadTypeLibrary(LibraryPath()).libId.ToString();
    // The snapshot skips keys without values, so an emptied type library key would go unnoticed
    // there and is checked by itself.
    EXPECT_FALSE(platform::UserStore::Current().KeyExists(Root + "/TypeLib/" + libId));
}

TEST_F(LibraryRegistration, UnregistrationLeavesAProgIdThatNowNamesAnotherClass) {
    Register();
    const std::string key = Root + "/Pelmorix.MScriptPrefs/CLSID";
    // Stands for another component that took over the ProgID after registration. Unregister may
    // remove the key only while it still names this library's class.
    platform::UserStore::Current().Write(key, "", "{6D5140C1-7436-11CE-8034-00AA006009FA}");
    Unregister();
    EXPECT_EQ(platform::UserStore::Current().Read(key, ""), "{6D5140C1-7436-11CE-8034-00AA006009FA}");
    // The ProgID that was not taken over is removed as usual.
    EXPECT_FALSE(platform::UserStore::Current().KeyExists(Root + "/Pelmorix.ProcessClass"));
}

TEST_F(LibraryRegistration, RegistrationIntoADamagedStoreFailsWithItsStatusAndReason) {
    {
        // The inner scope closes the stream, so the text is on disk before registration reads it.
        // The section header lacks its closing bracket and the value its closing quote.
        std::ofstream damaged(storePath_);
        damaged << "[Software/Classes\n@=\"unterminated\n";
    }
    std::ostringstream out;
    try {
        halvorin::automation::Register(LibraryPath(), out);
        // Reached only if nothing was thrown; without it the test would pass although registration
        // had succeeded.
        ADD_FAILURE() << "registration into a damaged store succeeded";
    } catch (const platform::ScriptError& e) {
        // The error number is signed and this status has its top bit set, so it is cast to compare
        // with the hexadecimal form.
        EXPECT_EQ(static_cast<uint32_t>(e.Number()), 0x80040201u);
        EXPECT_NE(e.Description().find("the classes could not be registered"), std::string::npos) << e.Description();
        EXPECT_NE(e.Description().find(storePath_), std::string::npos) << e.Description();
    }
    // The success line must not appear when registration fails.
    EXPECT_EQ(out.str(), "");
    std::ifstream kept(storePath_);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[Software/Classes\n@=\"unterminated\n") << "a damaged store is never overwritten";
}

TEST_F(LibraryRegistration, ACopyWithoutItsTypeLibraryRefusesToRegister) {
    // The process id keeps test runs going on at the same time from using one another's copy.
    const std::string copy = testing::TempDir() + "libpelmorix-no-typelib-" + std::to_string(getpid()) + ".so";
    // Given two file names, objcopy writes the result to the second and leaves the built library
    // as it was.
    const std::string command =
        "objcopy --remove-section .pelmorix.typelib '" + LibraryPath() + "' '" + copy + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ostringstream out;
    try {
        halvorin::automation::Register(copy, out);
        ADD_FAILURE() << "a library without its type library registered";
    } catch (const platform::ScriptError& e) {
        // This status differs from the one for a damaged store, so a caller can tell which step
        // failed: the type library here, the classes there.
        EXPECT_EQ(static_cast<uint32_t>(e.Number()), 0x80040200u);
        EXPECT_EQ(e.Description(), "DllRegisterServer of '" + copy +
                                       "' failed with status 0x80040200 (the type library could not be registered): "
                                       "library file '" +
                                       copy + "': it has no section .pelmorix.typelib");
    }
    // The type library step fails before any class entry is written, so no half-finished
    // registration remains.
    EXPECT_EQ(TakeSnapshot(), Snapshot{}) << "nothing is written";
    std::filesystem::remove(copy);
}

}  // namespace
