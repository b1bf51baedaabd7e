#include "entry/ProcessClass.h"

#include "entry/StartupCheck.h"
#include "settings/ComponentObjects.h"

namespace pelmorix {

using platform::InvokeKind;
using platform::ParamDescription;
using platform::Variant;
using platform::VarType;

namespace {

platform::Member<ProcessClass> Method(std::string name, int32_t dispId, void (ProcessClass::*method)()) {
    return {{std::move(name), dispId, InvokeKind::Method, VarType::Empty, {}},
            [method](ProcessClass& self, std::span<const Variant>) {
                (self.*method)();
                return Variant();
            }};
}

// SampleStart and SampleEnd take their arguments by reference and leave them as they are.
platform::Member<ProcessClass> SampleMethod(std::string name, int32_t dispId,
                                            void (ProcessClass::*method)(std::string&, int16_t&)) {
    return {
        {std::move(name),
         dispId,
         InvokeKind::Method,
         VarType::Empty,
         {ParamDescription{"fileName", VarType::String, true}, ParamDescription{"sampleIndex", VarType::Int16, true}}},
        [method](ProcessClass& self, std::span<const Variant> args) {
            std::string fileName = platform::ToText(args[0]);
            int16_t sampleIndex = platform::ToInt16(args[1]);
            (self.*method)(fileName, sampleIndex);
            return Variant();
        }};
}

}  // namespace

const platform::DispatchTable<ProcessClass>& ProcessClass::Table() {
    static const platform::DispatchTable<ProcessClass> table(
        {"_ProcessClass", _ProcessClass::Iid, {}},
        {
            Method("ProcessActive", 1, &ProcessClass::ProcessActive),
            Method("ShowDesc", 2, &ProcessClass::ShowDesc),
            Method("BatchStart", 3, &ProcessClass::BatchStart),
            Method("BatchEnd", 4, &ProcessClass::BatchEnd),
            SampleMethod("SampleStart", 5, &ProcessClass::SampleStart),
            Method("ShowPrefs", 6, &ProcessClass::ShowPrefs),
            SampleMethod("SampleEnd", 7, &ProcessClass::SampleEnd),
        },
        std::string(ProcessClassProgId));
    return table;
}

ProcessClass::ProcessClass() {
    ComponentObjectCreated();
}
ProcessClass::~ProcessClass() {
    ComponentObjectDestroyed();
}

void ProcessClass::ProcessActive() {
    try {
        if (!RunStartupCheck()) return;
        platform::Ref<MAnProcessing> run = MAnProcessing::Create();
        lastRun = run;
        lastRun->DoIt();
    } catch (const platform::ScriptError& e) {
        throw platform::ScriptError(e.Number(), e.Description());
    }
}

void ProcessClass::ShowDesc() {
    pelmorix::ShowDesc();
}
void ProcessClass::ShowPrefs() {
    pelmorix::ShowPrefs();
}

platform::Status ProcessClass::GetIdOfName(std::string_view name, int32_t& dispId) noexcept {
    return Table().GetIdOfName(name, dispId);
}

platform::Status ProcessClass::Invoke(int32_t dispId, InvokeKind kind, std::span<Variant> args, Variant* result,
                                      platform::ErrorInfo* error) noexcept {
    return Table().Invoke(*this, dispId, kind, args, result, error);
}

}  // namespace pelmorix
