#pragma once
// What the component is handed of the host's objects. Where it shares the host's runtime (the Linux build)
// it takes them as they are. The Windows component has a runtime of its own inside the host's process and
// reaches them late-bound: they are exposed as Dispatch objects (host::Expose), and what it hands back is
// viewed through the host interfaces again.
#include "platform/Creation.h"
#include "platform/Object.h"

namespace halvorin::objects {

platform::Ref<platform::Unknown> ForComponent(const platform::Ref<platform::Unknown>& object);
// A factory whose objects are handed over as ForComponent hands them over.
platform::Ref<platform::ClassFactory> FactoryForComponent(platform::Ref<platform::ClassFactory> factory);

}  // namespace halvorin::objects
