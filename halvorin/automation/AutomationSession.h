#pragma once
// The late-bound client `automate`: objects created by ProgID under names of the script's choosing, and every
// member reached by name (GetIdOfName) and Invoke, the way a script host calls a component.
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

#include "halvorin/automation/AutomateCommand.h"
#include "platform/Dispatch.h"
#include "platform/TypeLibrary.h"

namespace halvorin::automation {

// A command the client cannot carry out as written (an unknown name, a malformed line): number 5.
class AutomateUsageError : public platform::ScriptError {
public:
    explicit AutomateUsageError(const std::string& description)
        : ScriptError(platform::errors::InvalidArgument, description) {}
};

class AutomationSession {
public:
    // `libraryPath`: the library whose DllCanUnloadNow `canunload` asks.
    explicit AutomationSession(std::string libraryPath);

    // The answer to one command: "ok", a value, "yes" / "no"; raises the call's ScriptError.
    std::string Execute(const AutomateCommand& command);

private:
    struct NamedObject {
        platform::Ref<platform::Dispatch> object;
        // The class's default interface from its registered type library, when it has one: it tells which
        // parameters are passed by reference.
        std::optional<platform::TypeDescription> interface;
    };

    NamedObject& Find(const std::string& name);
    std::string Invoke(NamedObject& target, const std::string& member, platform::InvokeKind kind,
                       std::vector<platform::Variant> args);
    std::string CanUnload() const;

    std::string libraryPath_;
    std::map<std::string, NamedObject> objects_;
};

// Runs the script of `in`, one command a line, writing one answer a line to `out`: the answer, or
// "error NUMBER: DESCRIPTION" (a malformed line: error 5 naming the line). Every line is tried, whatever
// failed before; the objects are released at the end.
void Automate(std::istream& in, std::ostream& out, const std::string& libraryPath);

}  // namespace halvorin::automation
