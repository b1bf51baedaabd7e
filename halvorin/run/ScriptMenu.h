#pragma once
// The host's doors to the component: finding it in the registry (registering the bundled library when it is
// not there), creating its script object, the pick of its Script menu item with the modifier keys held, what a
// run worked with, and how a failure of a call into it is told.
#include <exception>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "platform/Dispatch.h"
#include "platform/Object.h"
#include "platform/ScriptError.h"

namespace halvorin::run {

struct RunResult;

// The component is found only through the registry, never linked in.
inline constexpr std::string_view ProcessClassProgId = "Pelmorix.ProcessClass";

// Makes sure "Pelmorix.ProcessClass" is registered, registering the bundled library when it is not.
void EnsureComponentRegistered(std::ostream& out);

// The component's script object, created through the registry.
platform::Ref<platform::Dispatch> CreateProcessClass();

// The host's pick of the component's Script menu item on the calling (user-interface) thread, with Control
// and Shift held as asked: registers the component when needed, creates its script object and calls
// ProcessActive. The component's failure propagates as the ScriptError the host receives; `created`, when
// given, is set once the script object exists (a failure before it is one of finding the component).
void PickScriptMenuItem(bool ctrl, bool shift, std::ostream& out, bool* created = nullptr);

// Records what a run worked with: the settings read back through the component's public settings object
// (after the run, so a change made in its preferences dialog counts) and the program's and the component's
// versions. When the settings cannot be read the record holds null and the error is returned.
std::optional<platform::ScriptError> RecordRunContext(RunResult& result);

// A failure of a call into the component, as the exit-code map tells it, then what the host knows beside the
// component's error: how to mend a component that could not be created, and what the component left beside
// its error (a stored setting that does not convert: which, where, what), since the error keeps the
// platform's text. Returns the exit code.
int ReportComponentFailure(std::exception_ptr caught, bool created, std::string_view who, std::ostream& err);

}  // namespace halvorin::run
