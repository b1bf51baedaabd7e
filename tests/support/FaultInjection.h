#pragma once
// Host objects that fail on purpose: a wrapper around the stand-in host's objects that makes a chosen call
// fail with a chosen number and description, or hand back an empty reference, so that every failure rule
// of the component can be driven without a special case in production code.
//
//   FaultPlan plan;
//   plan.FailCall("Pane.Selections", 1, 91, "Object variable not set");
//   plan.ReturnEmpty("HostApplication.ActivePane", 1);
//   halvorin::objects::HostSession session({.registerApplication = false, .registerClasses = false});
//   FaultyHost faulty(session, plan);  // the wrapped application and classes take the real ones' place
//   ... run ...; plan.Calls() lists the members called, in order.
//
// Members are named "Interface.Member" after the interface that declares them ("DataSeries.XValue" on a
// chromatogram as on a spectrum, "Trace.Title" for the trace's title object). Creating a host class by
// ProgID is a call too, "ChromatogramData.Create" and the like; the platform reports a failed creation as
// 429 whatever number the plan gives. Every object a wrapped object returns is wrapped with the same plan;
// wrapped objects handed back to the host (SetActivePane, ClosePane, SetTraceData, AssignSeries, a
// Subscribe sink) reach the real objects unwrapped.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/objects/HostSession.h"
#include "host/HostObjects.h"

namespace testsupport {

// Copies share one plan: counts and the call log are common to every object wrapped with it.
class FaultPlan {
public:
    FaultPlan();

    // The nth call (from 1) of `member` fails. std::invalid_argument for a member name no interface has.
    FaultPlan& FailCall(std::string member, int64_t nth, int32_t number, std::string description);
    // The nth host call overall (from 1), whatever the member, fails.
    FaultPlan& FailNthCall(int64_t nth, int32_t number, std::string description);
    // The nth call of `member` returns an empty reference; the real call is still made. Only for members
    // that return an object (std::invalid_argument otherwise).
    FaultPlan& ReturnEmpty(std::string member, int64_t nth);

    int64_t CallCount(std::string_view member) const;
    int64_t TotalCalls() const;
    std::vector<std::string> Calls() const;  // member names in call order
    int64_t FaultsApplied() const;           // planned failures and empty returns that took effect

    // Called by the wrappers on entry to each member: counts the call and says what to do with it.
    struct Decision {
        bool fail = false;
        bool empty = false;
        int32_t number = 0;
        std::string description;
    };
    Decision Enter(std::string_view member) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The application, wrapped with `plan`.
platform::Ref<host::HostApplication> WrapApplication(platform::Ref<host::HostApplication> application, FaultPlan plan);
// Any host object (HostObjects.h, DataSeries.h, FastXic.h interfaces), wrapped as what it offers.
platform::Ref<platform::Unknown> WrapObject(platform::Ref<platform::Unknown> object, FaultPlan plan);
// A creatable class whose factory wraps each new object; creation itself is the call "<Interface>.Create".
halvorin::objects::CreatableClass WrapCreatable(const halvorin::objects::CreatableClass& creatable, FaultPlan plan);

// Registers the session's application (wrapped) as the running "Halvorin.Application" and every creatable
// class of the session in wrapping form, for as long as it lives. The session must have been made with
// both registrations off; classes added to the session later are not covered.
class FaultyHost {
public:
    FaultyHost(const halvorin::objects::HostSession& session, FaultPlan plan);
    FaultyHost(const FaultyHost&) = delete;
    FaultyHost& operator=(const FaultyHost&) = delete;

    const FaultPlan& Plan() const noexcept { return plan_; }
    platform::Ref<host::HostApplication> Application() const { return application_; }

private:
    FaultPlan plan_;
    platform::Ref<host::HostApplication> application_;
    std::vector<platform::ClassRegistration> registrations_;
    platform::ActiveObjectRegistration running_;
};

}  // namespace testsupport
