/*
 * Maps interface identifiers to view makers in one mutex-guarded list, and answers a query by
 * building a fresh view with the maker found there.
 */
#include "platform/LateBoundViews.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<std::pair<Guid, ViewMaker>> makers;
};

Registry& Views() {
    // Built on first use, so a registration made during static initialization finds it ready.
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterLateBoundView(const Guid& iid, ViewMaker make) {
    Registry& r = Views();
    std::lock_guard guard(r.lock);
    for (auto& [known, maker] : r.makers)
        if (known == iid) {
            maker = make;
            return;
        }
    r.makers.emplace_back(iid, make);
}

Unknown* QueryLateBoundView(const Guid& iid, Dispatch& target) noexcept {
    // Copied out so the maker runs after the lock is released; a maker that registers or queries
    // views would otherwise deadlock.
    ViewMaker make = nullptr;
    {
        Registry& r = Views();
        std::lock_guard guard(r.lock);
        for (const auto& [known, maker] : r.makers)
            if (known == iid) make = maker;
    }
    if (!make) return nullptr;
    try {
        Ref<Unknown> view = make(Ref<Dispatch>(&target));
        // QueryInterface takes the caller's count before `view` drops its own, which keeps the new
        // view alive.
        return view ? view->QueryInterface(iid) : nullptr;
    } catch (...) {
        return nullptr;  // a target that cannot say what it offers offers nothing
    }
}

}  // namespace platform
