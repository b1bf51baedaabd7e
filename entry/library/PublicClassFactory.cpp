#include "entry/library/PublicClassFactory.h"

#include <atomic>

namespace pelmorix::library {

namespace {

// A factory may be locked on one thread and the unload question asked on another.
std::atomic<int64_t> serverLocks{0};

}  // namespace

int64_t ServerLocks() noexcept {
    return serverLocks.load();
}

platform::Status PublicClassFactory::CreateInstance(const platform::Guid& iid, platform::Unknown** result,
                                                    platform::ErrorInfo* error) noexcept {
    if (!result) return platform::status::Fail;
    *result = nullptr;
    bool offered = true;
    platform::Status s = platform::CallGuarded(
        [&] {
            platform::Ref<platform::Unknown> object = class_.create();
            *result = object->QueryInterface(iid);
            offered = *result != nullptr;
        },
        error, std::string(class_.progId));
    if (s == platform::status::Ok && !offered) return platform::status::NoInterface;
    return s;
}

platform::Status PublicClassFactory::LockServer(bool lock) noexcept {
    if (lock) {
        ++serverLocks;
        return platform::status::Ok;
    }
    // An unlock without its lock would let the library go while another client relies on its lock.
    for (int64_t n = serverLocks.load(); n > 0;)
        if (serverLocks.compare_exchange_weak(n, n - 1)) return platform::status::Ok;
    return platform::status::Fail;
}

}  // namespace pelmorix::library
