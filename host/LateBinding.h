#pragma once
// The host's objects reached late-bound, where the component and the host do not share one runtime (the
// Windows component inside the host's process: each has its own copy of the runtime and of the C++
// library, so no C++ object, string or exception may pass between them). One side exposes a host object
// as a Dispatch whose members are the methods of every host interface the object implements, by name;
// the other side views that Dispatch through the host interfaces again. Each interface is described once,
// and the description serves both directions. Objects passed as arguments (the component's progress sink,
// a pane handed back) cross the same way, either way round.
#include "host/DataSeries.h"
#include "host/FastXic.h"
#include "host/HostObjects.h"
#include "platform/Dispatch.h"

namespace host {

// A Dispatch over `object`. A view (below) gives back the Dispatch it views instead of a second wrapping.
// An empty reference for an empty one; 13 for an object that implements no host interface.
Ref<platform::Dispatch> Expose(const Ref<Unknown>& object);

// Makes the runtime's late-bound objects answer for the host interfaces with views over themselves.
// Once per process; later calls change nothing.
void RegisterLateBoundViews();

}  // namespace host
