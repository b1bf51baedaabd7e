/*
 * Binds the host's dispatch calls to ProcessClass and starts runs. The table maps member names and
 * ids to methods; ProcessActive passes the startup check first, then creates a run, keeps it in
 * lastRun and executes it. Batch and sample calls are accepted but do nothing.
 */
#include "entry/ProcessClass.h"

#include "entry/StartupCheck.h"
#include "settings/ComponentObjects.h"

namespace pelmorix {

using platform::InvokeKind;
using platform::ParamDescription;
using platform::Variant;
using platform::VarType;

namespace {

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
            // The method gets references to these local copies, so nothing it wrote would reach
            // the caller's arguments.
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
            platform::MethodMember("ProcessActive", 1, &ProcessClass::ProcessActive),
            platform::MethodMember("ShowDesc", 2, &ProcessClass::ShowDesc),
            platform::MethodMember("BatchStart", 3, &ProcessClass::BatchStart),
            platform::MethodMember("BatchEnd", 4, &ProcessClass::BatchEnd),
            SampleMethod("SampleStart", 5, &ProcessClass::SampleStart),
            platform::MethodMember("ShowPrefs", 6, &ProcessClass::ShowPrefs),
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
        // Stored before DoIt, so LastRun() gives this run even if it fails. The local reference
        // keeps the run alive should lastRun be replaced meanwhile. A refused startup check leaves
        // the previous run in place.
        lastRun = run;
        lastRun->DoIt();
    } catch (const platform::ScriptError& e) {
        // Passes on number and description alone; exceptions of other types go through unchanged.
        throw platform::ScriptError(e.Number(), e.Description());
    }
}

void ProcessClass::ShowDesc() {
    // The qualified name reaches the free function; the bare name would call this method again
    // without end.
    pelmorix::ShowDesc();
}
void ProcessClass::ShowPrefs() {
    pelmorix::ShowPrefs();
}

}  // namespace pelmorix
