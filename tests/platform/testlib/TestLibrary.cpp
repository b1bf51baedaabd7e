// A minimal in-process library for the creation tests: one class (two in the agreeing flavour) and the four
// entry points. Built twice, once agreeing to be unloaded when unused and once always refusing.
#include <atomic>

#include "platform/Creation.h"
#include "tests/platform/testlib/TestClasses.h"

// Serves objects through a class factory and keeps count of what is still in use.
// DllGetClassObject picks the class and hands out a Factory, whose CreateInstance makes the
// objects. Objects and factories share one counter, locks have another, and DllCanUnloadNow reads
// both in the agreeing build.
#define TESTLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> liveObjects{0};
// Locks minus unlocks. An unlock without a lock leaves -1, which is not zero and so also counts as
// in use.
std::atomic<int> serverLocks{0};

class FlavouredObject : public platform::Object<testlib::Flavoured> {
public:
    FlavouredObject() { ++liveObjects; }
    ~FlavouredObject() override { --liveObjects; }
    int32_t Flavour() noexcept override {
#ifdef TESTLIB_REFUSE_UNLOAD
        return testlib::RefusingFlavour;
#else
        return testlib::AgreeingFlavour;
#endif
    }
};

// Counts itself among the live objects, so a caller holding just the factory still keeps the
// library in use.
class Factory : public platform::Object<platform::ClassFactory> {
public:
    explicit Factory(bool failing) : failing_(failing) { ++liveObjects; }
    ~Factory() override { --liveObjects; }

    platform::Status CreateInstance(const platform::Guid& iid, platform::Unknown** result,
                                    platform::ErrorInfo* error) noexcept override {
        // The body may throw, and an exception leaving this noexcept function would end the
        // process, so it runs inside the guard.
        return platform::CallGuarded(
            [&] {
                if (failing_) throw platform::ScriptError(1001, testlib::FailingClassError);
                platform::Ref<FlavouredObject> object = platform::MakeObject<FlavouredObject>();
                *result = object->QueryInterface(iid);
                // An object that lacks the interface is reported as a type mismatch here, while
                // DllGetClassObject answers NoInterface for a factory.
                if (!*result) platform::RaiseStandard(platform::errors::TypeMismatch);
            },
            error, "testlib");
    }
    platform::Status LockServer(bool lock) noexcept override {
        serverLocks += lock ? 1 : -1;
        return platform::status::Ok;
    }

private:
    bool failing_;
};

}  // namespace

TESTLIB_EXPORT platform::Status DllCanUnloadNow() {
#ifdef TESTLIB_REFUSE_UNLOAD
    return platform::StatusFalse;
#else
    return liveObjects == 0 && serverLocks == 0 ? platform::status::Ok : platform::StatusFalse;
#endif
}

// Judges the class before the interface: an unknown class gives ClassNotAvailable whatever
// interface is asked for. The result is cleared first, so the early returns leave it null.
TESTLIB_EXPORT platform::Status DllGetClassObject(const platform::Guid& clsid, const platform::Guid& iid,
                                                  void** result) {
    *result = nullptr;
    bool failing = false;
#ifdef TESTLIB_REFUSE_UNLOAD
    if (clsid != testlib::RefusingClass) return platform::status::ClassNotAvailable;
#else
    // The failing class still gets a factory; its error comes only when CreateInstance is called.
    if (clsid == testlib::FailingClass)
        failing = true;
    else if (clsid != testlib::AgreeingClass)
        return platform::status::ClassNotAvailable;
#endif
    platform::Ref<Factory> factory = platform::MakeObject<Factory>(failing);
    *result = factory->QueryInterface(iid);
    return *result ? platform::status::Ok : platform::status::NoInterface;
}

// The tests write their registry entries themselves; these only need to exist.
TESTLIB_EXPORT platform::Status DllRegisterServer() {
    return platform::status::Ok;
}
TESTLIB_EXPORT platform::Status DllUnregisterServer() {
    return platform::status::Ok;
}
