// Creation by ProgID and class id: the program's own classes, libraries registered in the user store,
// unloading, and the running object table.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Creation.h"
#include "platform/Store.h"
#include "tests/platform/testlib/TestClasses.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// Full paths, because creation refuses a relative library path. LoadedLibraries is also searched
// for exactly this text.
const std::string AgreeingLibrary = PELMORIX_BIN_DIR "/libtestlib_agreeing.so";
const std::string RefusingLibrary = PELMORIX_BIN_DIR "/libtestlib_refusing.so";
// A class that none of the tests can create. They register it against unsuitable libraries to
// reach one particular failure each.
constexpr Guid UnknownClass = GuidOf("{6B0C6F2E-3D1A-4C55-9E0B-7A8F21C4D999}");

// Asks the runtime's own list, by exact path; IsMapped asks the system loader, and the two answers
// are checked separately.
bool IsLoaded(const std::string& path) {
    auto loaded = LoadedLibraries();
    return std::find(loaded.begin(), loaded.end(), path) != loaded.end();
}

// Whether the loader still has the library mapped, whatever the runtime's table says.
bool IsMapped(const std::string& path) {
    // RTLD_NOLOAD gives a handle only if the library is already mapped, so asking never loads it.
    // A handle still adds a reference, and without the dlclose the check itself would keep the
    // library mapped.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Each test registers into a store file of its own.
class CreationTest : public testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/pelmorix-creation-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
        if (const char* old = getenv("PELMORIX_STORE")) oldStore_ = old;
        setenv("PELMORIX_STORE", (dir_ / "store.ini").c_str(), 1);
    }
    void TearDown() override {
        // An empty optional means the variable was not set before the test, so it is removed again
        // instead of being set to an empty text.
        if (oldStore_)
            setenv("PELMORIX_STORE", oldStore_->c_str(), 1);
        else
            unsetenv("PELMORIX_STORE");
        fs::remove_all(dir_);
    }

    // Writes the two links that creation follows: from the ProgID to the class id, and from the
    // class id to the library. With an empty progId only the second is written, and the class can
    // be reached by its id alone.
    static void Register(const std::string& progId, const Guid& clsid, const std::string& library) {
        UserStore store = UserStore::Current();
        std::string classes(ClassesRoot);
        if (!progId.empty()) store.Write(classes + "/" + progId + "/CLSID", "", clsid.ToString());
        store.Write(classes + "/CLSID/" + clsid.ToString() + "/InprocServer32", "", library);
        store.Write(classes + "/CLSID/" + clsid.ToString() + "/InprocServer32", "ThreadingModel", "Apartment");
    }

    // Tells which library's class made the object. The query throws if the object lacks the
    // interface, so a wrong object fails here too.
    static int32_t FlavourOf(const Ref<Unknown>& object) { return object.As<testlib::Flavoured>()->Flavour(); }

    fs::path dir_;
    std::optional<std::string> oldStore_;
};

TEST_F(CreationTest, UnknownNamesAndClassesAre429NamingThem) {
    EXPECT_SCRIPT_ERROR(CreateObject("Nobody.Here"), errors::CannotCreateObject,
                        "Component can't create object: 'Nobody.Here' is not registered");
    EXPECT_SCRIPT_ERROR(CreateInstance(UnknownClass), errors::CannotCreateObject,
                        "Component can't create object: class " + UnknownClass.ToString() + " is not registered");
    // A ProgID is one key name, never a path into other keys.
    EXPECT_SCRIPT_ERROR(ClassIdFromProgId("CLSID/x"), errors::CannotCreateObject,
                        "Component can't create object: 'CLSID/x' is not a valid ProgID");
    EXPECT_SCRIPT_ERROR(ClassIdFromProgId(""), errors::CannotCreateObject,
                        "Component can't create object: '' is not a valid ProgID");

    // Written by hand because Register takes a Guid and so cannot produce a malformed class id.
    UserStore::Current().Write(std::string(ClassesRoot) + "/Bad.Id/CLSID", "", "{not-a-guid}");
    EXPECT_SCRIPT_ERROR(CreateObject("Bad.Id"), errors::CannotCreateObject,
                        "Component can't create object: 'Bad.Id' is registered with a malformed class id "
                        "'{not-a-guid}'");
}

TEST_F(CreationTest, ARegisteredLibraryIsLoadedOnceAndCreatesObjects) {
    Register("Test.Agreeing", testlib::AgreeingClass, AgreeingLibrary);
    EXPECT_EQ(ClassIdFromProgId("test.AGREEING"), testlib::AgreeingClass);

    // One object is made by name and one by class id. They are distinct objects, yet the library
    // is listed once.
    Ref<Unknown> first = CreateObject("Test.Agreeing");
    Ref<Unknown> second = CreateInstance(testlib::AgreeingClass);
    EXPECT_EQ(FlavourOf(first), testlib::AgreeingFlavour);
    EXPECT_EQ(FlavourOf(second), testlib::AgreeingFlavour);
    EXPECT_FALSE(first == second);
    auto loaded = LoadedLibraries();
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), AgreeingLibrary), 1);

    // The objects' code lives in the library, so they have to go before it can be unloaded; this
    // also leaves it unloaded for the next test.
    first.reset();
    second.reset();
    FreeUnusedLibraries();
}

TEST_F(CreationTest, UnloadingHonoursDllCanUnloadNow) {
    Register("Test.Agreeing", testlib::AgreeingClass, AgreeingLibrary);
    Register("Test.Refusing", testlib::RefusingClass, RefusingLibrary);
    Ref<Unknown> agreeing = CreateObject("Test.Agreeing");
    Ref<Unknown> refusing = CreateObject("Test.Refusing");
    EXPECT_EQ(FlavourOf(refusing), testlib::RefusingFlavour);

    FreeUnusedLibraries();  // an object of each is alive
    EXPECT_TRUE(IsLoaded(AgreeingLibrary));
    EXPECT_TRUE(IsLoaded(RefusingLibrary));

    // With both objects gone, only the library's own answer separates the two cases: the agreeing
    // one leaves the runtime's list and the process, the refusing one stays in both.
    agreeing.reset();
    refusing.reset();
    FreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(AgreeingLibrary));
    EXPECT_FALSE(IsMapped(AgreeingLibrary));
    EXPECT_TRUE(IsLoaded(RefusingLibrary));
    EXPECT_TRUE(IsMapped(RefusingLibrary));

    // An unloaded library is loaded again when next needed.
    EXPECT_EQ(FlavourOf(CreateObject("Test.Agreeing")), testlib::AgreeingFlavour);
    // The object made in the statement above was a temporary and is already released, so nothing
    // holds the library.
    FreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(AgreeingLibrary));
}

TEST_F(CreationTest, LibraryFailuresAre429WithThePath) {
    const std::string gone = (dir_ / "libgone.so").string();
    Register("Test.Gone", UnknownClass, gone);
    // Caught by hand because the message ends in the loader's own wording. Only the part before it
    // is compared: rfind with position 0 finds the text at the very start or not at all.
    try {
        CreateObject("Test.Gone");
        // Reached only if creation did not throw, which would otherwise let the test pass without
        // a check.
        ADD_FAILURE() << "a library that does not exist was created from";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.Number(), errors::CannotCreateObject);
        EXPECT_EQ(e.Description().rfind("Component can't create object: library '" + gone + "' cannot be loaded: ", 0),
                  0u)
            << e.Description();
    }

    const std::string text = (dir_ / "libtext.so").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // loader opens it.
    std::ofstream(text) << "not a shared library\n";
    // Registers the same class id as before; the new path replaces the old one, so each step tests
    // its own library.
    Register("Test.Text", UnknownClass, text);
    try {
        CreateObject("Test.Text");
        ADD_FAILURE() << "a text file was loaded as a library";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.Number(), errors::CannotCreateObject);
        EXPECT_EQ(e.Description().rfind("Component can't create object: library '" + text + "' cannot be loaded: ", 0),
                  0u)
            << e.Description();
    }
    EXPECT_FALSE(IsLoaded(text));

    // A loadable library that is no component.
    const std::string runtime = PELMORIX_BIN_DIR "/libplatform.so";
    Register("Test.NotComponent", UnknownClass, runtime);
    EXPECT_SCRIPT_ERROR(CreateObject("Test.NotComponent"), errors::CannotCreateObject,
                        "Component can't create object: library '" + runtime + "' does not export DllGetClassObject");
    EXPECT_FALSE(IsLoaded(runtime));

    // The file name is that of a real test library, so the refusal is due to the form of the path
    // and not to a missing file.
    Register("Test.Relative", UnknownClass, "libtestlib_agreeing.so");
    EXPECT_SCRIPT_ERROR(CreateObject("Test.Relative"), errors::CannotCreateObject,
                        "Component can't create object: class " + UnknownClass.ToString() +
                            " is registered with a library path that is not absolute: 'libtestlib_agreeing.so'");
}

TEST_F(CreationTest, ClassAndFactoryFailuresAre429) {
    // The library loads and has the entry point, but does not serve this class; the message names
    // both the class and the library.
    Register("Test.Unserved", UnknownClass, AgreeingLibrary);
    EXPECT_SCRIPT_ERROR(CreateObject("Test.Unserved"), errors::CannotCreateObject,
                        "Component can't create object: class " + UnknownClass.ToString() + " is not available from '" +
                            AgreeingLibrary + "'");
    // Here the class is served but making the object fails, and the library's own description
    // follows the usual prefix.
    Register("Test.Failing", testlib::FailingClass, AgreeingLibrary);
    EXPECT_SCRIPT_ERROR(CreateObject("Test.Failing"), errors::CannotCreateObject,
                        std::string("Component can't create object: ") + testlib::FailingClassError);
    FreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(AgreeingLibrary));  // nothing made survived the failures
}

// Four threads each create an object, drop it and unload what is unused, 100 times over. One
// thread's unloading can thus meet another's creation at any stage, and a library must not vanish
// under an object being made.
TEST_F(CreationTest, CreationAndUnloadingRaceSafely) {
    Register("Test.Agreeing", testlib::AgreeingClass, AgreeingLibrary);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                try {
                    if (FlavourOf(CreateObject("Test.Agreeing")) != testlib::AgreeingFlavour) failed = true;
                } catch (...) {
                    // An exception leaving a thread's function would end the whole process, so it
                    // is recorded in the flag and checked after the join.
                    failed = true;
                }
                FreeUnusedLibraries();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(failed);
    // A sweep during the race may have found the library in use. After the join no object is left,
    // so this one must unload it.
    FreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(AgreeingLibrary));
}

// --- classes the program serves itself ---

struct Local : Unknown {
    static constexpr Guid Iid = GuidOf("{6B0C6F2E-3D1A-4C55-9E0B-7A8F21C4D301}");
    using Base = Unknown;
};
class LocalObject : public Object<Local> {};
constexpr Guid LocalClass = GuidOf("{6B0C6F2E-3D1A-4C55-9E0B-7A8F21C4D302}");

TEST_F(CreationTest, OwnClassesComeFirstForAsLongAsTheyAreRegistered) {
    // The registry knows the class too, with a library that no longer exists.
    Register("", LocalClass, (dir_ / "libgone.so").string());
    {
        // The registration lasts as long as this object, hence the inner block. While it lives,
        // the class comes from this factory and the missing library in the store is never needed.
        ClassRegistration registration(LocalClass, "Test.Local", MakeObject<SimpleFactory<LocalObject>>());
        EXPECT_EQ(ClassIdFromProgId("TEST.local"), LocalClass);
        EXPECT_TRUE(CreateObject("Test.Local").TryAs<Local>());
        EXPECT_TRUE(CreateObjectAs<Local>("Test.Local"));

        // Class id and name must each be unique: this attempt repeats the id under a new name, the
        // next repeats the name, in another case, under a new id.
        EXPECT_SCRIPT_ERROR(
            ClassRegistration(LocalClass, "Test.Other", MakeObject<SimpleFactory<LocalObject>>()),
            errors::InvalidArgument,
            "Invalid procedure call or argument: class " + LocalClass.ToString() + " is already registered");
        EXPECT_SCRIPT_ERROR(ClassRegistration(UnknownClass, "test.LOCAL", MakeObject<SimpleFactory<LocalObject>>()),
                            errors::InvalidArgument,
                            "Invalid procedure call or argument: 'test.LOCAL' is already registered");

        // Moving passes on the duty to end the registration. Only the destruction of moved, at the
        // end of the block, may remove the class.
        ClassRegistration moved = std::move(registration);
        { ClassRegistration emptied = std::move(registration); }  // a moved-from registration ends nothing
        EXPECT_EQ(ClassIdFromProgId("Test.Local"), LocalClass);
    }
    EXPECT_SCRIPT_ERROR(CreateObject("Test.Local"), errors::CannotCreateObject,
                        "Component can't create object: 'Test.Local' is not registered");
    // The name was never in the store, but the class id is, so this call gets as far as the
    // missing library. Only the number is compared, as the text includes the loader's wording.
    EXPECT_SCRIPT_ERROR_NUMBER(CreateInstance(LocalClass), errors::CannotCreateObject);
}

TEST_F(CreationTest, AnOwnFactoryErrorIs429WithItsDescription) {
    // SimpleFactory<LocalObject> asked for an interface LocalObject lacks fails with 13 inside the factory.
    Ref<ClassFactory> factory = MakeObject<SimpleFactory<LocalObject>>();
    // Calls the factory directly to see the raw failure: a status, a null result and number 13 in
    // the ErrorInfo. CreateObject would report 429 instead.
    Unknown* raw = nullptr;
    ErrorInfo error;
    EXPECT_EQ(factory->CreateInstance(testlib::Flavoured::Iid, &raw, &error), status::Exception);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(error.number, errors::TypeMismatch);

    class BrokenFactory : public Object<ClassFactory> {
        Status CreateInstance(const Guid&, Unknown** result, ErrorInfo* error) noexcept override {
            *result = nullptr;
            // CallGuarded turns the throw into a status and fills the ErrorInfo, which lets this
            // noexcept method fail with a description.
            return CallGuarded([] { throw ScriptError(75, "Path/File access error: store.ini"); }, error, "");
        }
        Status LockServer(bool) noexcept override { return status::Ok; }
    };
    ClassRegistration registration(LocalClass, "Test.Broken", MakeObject<BrokenFactory>());
    // The factory's number 75 gives way to 429; its description survives behind the prefix.
    EXPECT_SCRIPT_ERROR(CreateObject("Test.Broken"), errors::CannotCreateObject,
                        "Component can't create object: Path/File access error: store.ini");
}

// --- running object table ---

TEST_F(CreationTest, RunningObjectsCanBeAttachedWhileRegistered) {
    EXPECT_SCRIPT_ERROR(GetActiveObject("Halvorin.Application"), errors::CannotCreateObject,
                        "Component can't create object: no running instance of 'Halvorin.Application'");
    Ref<Unknown> app = MakeObject<LocalObject>();
    {
        ActiveObjectRegistration registration("Halvorin.Application", app);
        // Compares identity: the caller is attached to the very object registered, not to a new
        // one of its class.
        EXPECT_TRUE(GetActiveObject("Halvorin.Application") == app);
        EXPECT_TRUE(GetActiveObject("halvorin.application") == app);
        EXPECT_SCRIPT_ERROR(ActiveObjectRegistration("HALVORIN.Application", MakeObject<LocalObject>()),
                            errors::InvalidArgument,
                            "Invalid procedure call or argument: an instance of 'HALVORIN.Application' is already "
                            "registered as running");
        // A null object is refused at registration, so a later GetActiveObject cannot find a name
        // with nothing behind it.
        EXPECT_SCRIPT_ERROR(ActiveObjectRegistration("Other.App", Ref<Unknown>()), errors::InvalidArgument,
                            "Invalid procedure call or argument: no object given as the running instance of "
                            "'Other.App'");

        // Passes the registration on by construction and then by assignment to an empty one. The
        // entry must survive both and end once, with the block.
        ActiveObjectRegistration moved(std::move(registration));
        ActiveObjectRegistration assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(GetActiveObject("Halvorin.Application") == app);
    }
    EXPECT_SCRIPT_ERROR(GetActiveObject("Halvorin.Application"), errors::CannotCreateObject,
                        "Component can't create object: no running instance of 'Halvorin.Application'");
    // The table let go of its count: ours is the last one.
    EXPECT_EQ(app->AddRef(), 2u);
    // Gives back the count taken by the check, without which the object would never be destroyed.
    app->Release();
}

}  // namespace
