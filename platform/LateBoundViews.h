#pragma once
// Views of a late-bound object through interfaces it does not implement in this process. Where a caller
// and an object do not share one runtime, the object arrives as a bare Dispatch; a library that knows how
// to reach an interface through Dispatch registers a view maker for its identifier, and a late-bound
// object asked for that interface answers with a new view over itself.
#include "platform/Dispatch.h"
#include "platform/Export.h"

namespace platform {

// A new view of `target` through the interface, or an empty reference when the target does not offer it.
using ViewMaker = Ref<Unknown> (*)(Ref<Dispatch> target);

// Later registrations for the same identifier replace earlier ones.
PLATFORM_API void RegisterLateBoundView(const Guid& iid, ViewMaker make);
// The interface `iid` of a view of `target`, with one count for the caller; nullptr when no view is
// registered for it or the target does not offer it.
PLATFORM_API Unknown* QueryLateBoundView(const Guid& iid, Dispatch& target) noexcept;

// A late-bound object of this runtime: its own Dispatch, and the registered views for anything else.
template <class Base>
class LateBoundObject : public Base {
public:
    Unknown* QueryInterface(const Guid& iid) noexcept override {
        if (Unknown* own = Base::QueryInterface(iid)) return own;
        return QueryLateBoundView(iid, *this);
    }
};

}  // namespace platform
