/*
 * Puts a layer that records calls and raises planned faults between a component and its host
 * objects. HOST_INTERFACES generates one wrapper class per interface, whose methods go through
 * Wrapped::Call; that asks FaultPlan::Enter for a decision, then throws or forwards to the real
 * object. Objects returned by members that can fail are wrapped with the same plan, and wrapped
 * arguments are unwrapped on the way in. Copies of a plan share one State behind a mutex, so rules
 * and counts span all its wrappers. FaultyHost registers wrapping factories first and the wrapped
 * application last.
 */
#include "tests/support/FaultInjection.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "host/HostInterfaces.h"
#include "host/Identifiers.h"

namespace testsupport {

using platform::Guid;
using platform::MakeObject;
using platform::Ref;
using platform::Unknown;

namespace {

using namespace host;

// True for a result type that is a Ref. Members() stores it so that ReturnEmpty can be checked,
// and Call uses it at compile time to decide whether a result needs wrapping.
template <class R>
constexpr bool ReturnsObject = false;
template <class I>
constexpr bool ReturnsObject<Ref<I>> = true;

// Every member a plan may name; true for those that return an object.
const std::map<std::string, bool, std::less<>>& Members() {
#define TEST_MEMBER_NAME(Interface, Result, Name, Params, Args, Spec) {#Interface "." #Name, ReturnsObject<Result>},
// Expands the own members alone, so an inherited member is not listed again under the derived
// interface.
#define TEST_MEMBER_NAMES(Interface, BaseMembers, OwnMembers) OwnMembers(TEST_MEMBER_NAME)
    // Built once, on the first call. The four Create names are added by hand because creation goes
    // through a factory rather than an interface member; they must match the strings in
    // CreateMemberOf.
    static const std::map<std::string, bool, std::less<>> members = [] {
        std::map<std::string, bool, std::less<>> out = {
            HOST_INTERFACES(TEST_MEMBER_NAMES){"ChromatogramData.Create", false},
            {"SpectrumData.Create", false},
            {"ProgressWindow.Create", false},
            {"FastXicEngine.Create", false},
        };
        out.erase("FastXicEvents.ReportProgress");  // the engine's sink is the component's, never wrapped
        return out;
    }();
#undef TEST_MEMBER_NAMES
#undef TEST_MEMBER_NAME
    return members;
}

// Rejects a wrong name when the plan is made. Without this the rule would simply never match in
// Enter, and a test could pass without its fault having happened.
void CheckMember(std::string_view member, bool needsObject) {
    auto it = Members().find(member);
    if (it == Members().end()) throw std::invalid_argument("no host member is called " + std::string(member));
    if (needsObject && !it->second)
        throw std::invalid_argument(std::string(member) + " returns no object, so it cannot return an empty one");
}

}  // namespace

// --- the plan ---

struct FaultPlan::State {
    // One planned fault. Enter counts a call before it compares, so the first call is 1 and a rule
    // with nth 0 never matches.
    struct Rule {
        std::string member;  // empty: the nth call overall
        int64_t nth = 0;
        bool empty = false;
        int32_t number = 0;
        std::string description;
    };
    // Guards the fields below; each FaultPlan method that reads or changes them locks it first.
    mutable std::mutex mutex;
    std::vector<Rule> rules;
    std::map<std::string, int64_t, std::less<>> counts;
    std::vector<std::string> calls;
    int64_t applied = 0;
};

// Copies made later share this State, so a rule added after the objects were wrapped still reaches
// them. A moved-from plan has no State and must not be used.
FaultPlan::FaultPlan() : state_(std::make_shared<State>()) {}

FaultPlan& FaultPlan::FailCall(std::string member, int64_t nth, int32_t number, std::string description) {
    // Checked before the name is moved and the lock taken, so a refused name leaves the rules
    // unchanged.
    CheckMember(member, false);
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back({std::move(member), nth, false, number, std::move(description)});
    return *this;
}

FaultPlan& FaultPlan::FailNthCall(int64_t nth, int32_t number, std::string description) {
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back({{}, nth, false, number, std::move(description)});
    return *this;
}

FaultPlan& FaultPlan::ReturnEmpty(std::string member, int64_t nth) {
    CheckMember(member, true);
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back({std::move(member), nth, true, 0, {}});
    return *this;
}

int64_t FaultPlan::CallCount(std::string_view member) const {
    std::lock_guard lock(state_->mutex);
    // Names are not checked here: a misspelled member reads 0, just like one that was never
    // called.
    auto it = state_->counts.find(member);
    return it == state_->counts.end() ? 0 : it->second;
}

int64_t FaultPlan::TotalCalls() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int64_t>(state_->calls.size());
}

std::vector<std::string> FaultPlan::Calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

int64_t FaultPlan::FaultsApplied() const {
    std::lock_guard lock(state_->mutex);
    return state_->applied;
}

// Logs and counts the call before trying the rules, so calls that then fail are counted too. With
// FailCall("Pane.Selections", 2, ...) the first call brings the count to 1 and passes, the second
// brings it to 2 and fails, and the third passes again.
FaultPlan::Decision FaultPlan::Enter(std::string_view member) const {
    std::lock_guard lock(state_->mutex);
    state_->calls.emplace_back(member);
    const auto total = static_cast<int64_t>(state_->calls.size());
    auto it = state_->counts.find(member);
    if (it == state_->counts.end()) it = state_->counts.emplace(std::string(member), 0).first;
    const int64_t count = ++it->second;
    Decision decision;
    for (const auto& rule : state_->rules) {
        const bool hit = rule.member.empty() ? total == rule.nth : rule.member == member && count == rule.nth;
        if (!hit) continue;
        // A failure outranks an empty return planned for the same call.
        if (!rule.empty) {
            decision = {true, false, rule.number, rule.description};
            break;
        }
        // The search goes on, since a later rule may plan a failure for this same call; that one
        // replaces the whole decision and clears this flag.
        decision.empty = true;
    }
    // A call adds one at most, however many rules matched it.
    if (decision.fail || decision.empty) ++state_->applied;
    return decision;
}

// --- the wrappers ---

namespace {

// Marks the wrappers made here: Unwrap and Make recognise one by asking for this interface. Its id
// must differ from those of the host interfaces, or a real object could be taken for a wrapper.
struct Wrapper : Unknown {
    static constexpr Guid Iid = platform::GuidOf("{3C1E8A77-64D2-4F0B-9B51-7E2A9D0C4F10}");
    using Base = Unknown;
    virtual Ref<Unknown> Inner() = 0;
};

// The real object behind a wrapper, or the object itself when it is not one.
template <class I>
Ref<I> Unwrap(const Ref<I>& object) {
    if (Ref<Wrapper> wrapper = object.template TryAs<Wrapper>())
        if (Ref<I> inner = wrapper->Inner().template TryAs<I>()) return inner;
    return object;
}

// The real object for a wrapped argument handed back to the host; other arguments as they are.
template <class T>
T& PassOn(T& value) {
    // Handed on by reference, so where a member takes its parameter by reference the host writes
    // to the caller's own variable.
    return value;
}
// Being more specialized, this overload wins for a non-const Ref. It returns a new Ref and leaves
// the caller's untouched.
template <class I>
Ref<I> PassOn(Ref<I>& object) {
    return Unwrap(object);
}

template <auto M>
struct MemberTraits;
// Takes a member pointer apart into result type and noexcept. The pattern has no const, so a const
// interface member would not compile here.
template <class C, class R, class... A, bool NoExcept, R (C::*M)(A...) noexcept(NoExcept)>
struct MemberTraits<M> {
    using Result = R;
    static constexpr bool IsNoexcept = NoExcept;
};

// Wraps an object as exactly the interface it is given as.
#define TEST_DECLARE_WRAP(Interface, BaseMembers, OwnMembers) \
    Ref<Interface> WrapAsIs(Ref<Interface> real, const FaultPlan& plan);
// The overloads must be declared before the templates that call them; their bodies have to wait
// until the generated classes exist.
HOST_INTERFACES(TEST_DECLARE_WRAP)
#undef TEST_DECLARE_WRAP

template <class I>
Ref<I> Wrap(Ref<I> real, const FaultPlan& plan) {
    return WrapAsIs(std::move(real), plan);
}
// A series is wrapped as the most specific kind it offers, so callers can still ask for that kind.
Ref<DataSeries> Wrap(Ref<DataSeries> real, const FaultPlan& plan);

template <class I>
class Wrapped : public platform::Object<I, Wrapper> {
public:
    Wrapped(Ref<I> inner, FaultPlan plan) : inner_(std::move(inner)), plan_(std::move(plan)) {}
    Ref<Unknown> Inner() override { return Ref<Unknown>(static_cast<I*>(inner_.get())); }

protected:
    // Counts the call and raises the planned failure instead of making it; an object result comes back
    // wrapped, or empty when the plan says so.
    template <auto M, class... Given>
    typename MemberTraits<M>::Result Call(const char* member,
                                          std::tuple<Given...> given) noexcept(MemberTraits<M>::IsNoexcept) {
        using Result = typename MemberTraits<M>::Result;
        auto call = [&](auto&... args) -> Result { return (inner_.get()->*M)(PassOn(args)...); };
        if constexpr (MemberTraits<M>::IsNoexcept) {
            // Cannot fail: the call is counted and logged, and a planned failure of it is dropped.
            try {
                // Enter allocates and may throw, and an exception leaving a noexcept method would
                // end the program through std::terminate.
                plan_.Enter(member);
            } catch (...) {
            }
            return std::apply(call, given);
        } else {
            const FaultPlan::Decision decision = plan_.Enter(member);
            if (decision.fail) throw platform::ScriptError(decision.number, decision.description);
            if constexpr (ReturnsObject<Result>) {
                Result result = std::apply(call, given);
                if (decision.empty || !result) return {};
                // The static type of the result picks the overload: a Ref<DataSeries> goes to the
                // one that looks for a more specific kind first.
                return Wrap(std::move(result), plan_);
            } else {
                return std::apply(call, given);
            }
        }
    }

    Ref<I> inner_;
    FaultPlan plan_;
};

// Overrides one member: for Pane and Selections it calls Call<&Pane::Selections> under the name
// "Pane.Selections". Args carries its own parentheses, and the tuple holds references, so no
// argument is copied on the way to Call.
#define TEST_WRAPPED_MEMBER(Interface, Result, Name, Params, Args, Spec)                 \
    Result Name Params Spec override {                                                   \
        return Call<&Interface::Name>(#Interface "." #Name, std::forward_as_tuple Args); \
    }
// Base members need overriding as well as own ones, or the class would stay abstract. Make finds
// the class through the Wrapped prefix.
#define TEST_WRAPPED_CLASS(Interface, BaseMembers, OwnMembers)           \
    class Wrapped##Interface final : public Wrapped<Interface> {         \
    public:                                                              \
        using Wrapped::Wrapped;                                          \
        BaseMembers(TEST_WRAPPED_MEMBER) OwnMembers(TEST_WRAPPED_MEMBER) \
    };
HOST_INTERFACES(TEST_WRAPPED_CLASS)
#undef TEST_WRAPPED_CLASS
#undef TEST_WRAPPED_MEMBER

template <class W, class I>
Ref<I> Make(Ref<I> real, const FaultPlan& plan) {
    // An empty reference stays empty instead of becoming a wrapper around nothing.
    if (!real) return {};
    // Wrapping a wrapper again would count each call twice.
    if (real.template TryAs<Wrapper>()) return real;
    return MakeObject<W>(std::move(real), plan);
}

// Not every interface is handed out by another (an event sink is the component's own).
#define TEST_DEFINE_WRAP(Interface, BaseMembers, OwnMembers)                               \
    [[maybe_unused]] Ref<Interface> WrapAsIs(Ref<Interface> real, const FaultPlan& plan) { \
        return Make<Wrapped##Interface>(std::move(real), plan);                            \
    }
HOST_INTERFACES(TEST_DEFINE_WRAP)
#undef TEST_DEFINE_WRAP

Ref<DataSeries> Wrap(Ref<DataSeries> real, const FaultPlan& plan) {
    // A wrapper answers as the interface it was made for, so a chromatogram wrapped as a plain
    // series would no longer be found as ChromatogramData. Callers have already ruled out an empty
    // reference.
    if (auto chromatogram = real.TryAs<ChromatogramData>()) return Wrap(chromatogram, plan);
    if (auto spectrum = real.TryAs<SpectrumData>()) return Wrap(spectrum, plan);
    return WrapAsIs(std::move(real), plan);
}

template <class I>
Ref<Unknown> WrapAs(const Ref<Unknown>& object, const FaultPlan& plan) {
    Ref<I> typed = object.TryAs<I>();
    // Empty tells WrapObject to try the next interface in its list.
    if (!typed) return {};
    return Ref<Unknown>(static_cast<I*>(Wrap(typed, plan).get()));
}

// A factory that makes the real object through the real factory and hands out its wrapper.
class WrappingFactory : public platform::Object<platform::ClassFactory> {
public:
    WrappingFactory(Ref<platform::ClassFactory> inner, std::string createMember, FaultPlan plan)
        : inner_(std::move(inner)), createMember_(std::move(createMember)), plan_(std::move(plan)) {}

    platform::Status CreateInstance(const Guid& iid, Unknown** result, platform::ErrorInfo* error) noexcept override {
        // The steps report trouble by throwing, while this method is noexcept and must answer with
        // a status.
        return platform::CallGuarded(
            [&] {
                *result = nullptr;
                // The empty flag needs no check: the Create names are listed as returning no
                // object, so ReturnEmpty refuses them.
                FaultPlan::Decision decision = plan_.Enter(createMember_);
                if (decision.fail) throw platform::ScriptError(decision.number, decision.description);
                Unknown* raw = nullptr;
                platform::ErrorInfo innerError;
                // Asks for Unknown, not for iid, so that WrapObject can choose the wrapper. The
                // requested interface is then asked of the wrapper, and the caller does not
                // receive the real object.
                const platform::Status status = inner_->CreateInstance(Unknown::Iid, &raw, &innerError);
                if (status != platform::status::Ok)
                    throw platform::ScriptError(innerError.number, innerError.description);
                Ref<Unknown> wrapped = WrapObject(Ref<Unknown>::Adopt(raw), plan_);
                if (!wrapped) throw platform::StandardError(platform::errors::TypeMismatch);
                *result = wrapped->QueryInterface(iid);
                if (!*result) throw platform::StandardError(platform::errors::TypeMismatch);
            },
            error, "");
    }
    // Passed straight through; it does not appear in the plan's counts or log.
    platform::Status LockServer(bool lock) noexcept override { return inner_->LockServer(lock); }

private:
    Ref<platform::ClassFactory> inner_;
    std::string createMember_;
    FaultPlan plan_;
};

std::string CreateMemberOf(const Guid& clsid) {
    if (clsid == host::clsid::ChromatogramData) return "ChromatogramData.Create";
    if (clsid == host::clsid::SpectrumData) return "SpectrumData.Create";
    if (clsid == host::clsid::ProgressWindow) return "ProgressWindow.Create";
    if (clsid == host::clsid::FastXic) return "FastXicEngine.Create";
    throw std::invalid_argument("no host class has the class id " + clsid.ToString());
}

}  // namespace

// An application that is already wrapped comes back unchanged and keeps the plan it was first
// given.
Ref<host::HostApplication> WrapApplication(Ref<host::HostApplication> application, FaultPlan plan) {
    return Wrap(std::move(application), plan);
}

Ref<Unknown> WrapObject(Ref<Unknown> object, FaultPlan plan) {
    if (!object) return {};
    // The most specific interfaces first: a chromatogram is also a data series.
    for (auto wrap : {WrapAs<host::HostApplication>,
                      WrapAs<host::HostWorkspace>,
                      WrapAs<host::Pane>,
                      WrapAs<host::ChromatogramData>,
                      WrapAs<host::SpectrumData>,
                      WrapAs<host::DataSeries>,
                      WrapAs<host::ProgressWindow>,
                      WrapAs<host::FastXicEngine>,
                      WrapAs<host::Trace>,
                      WrapAs<host::TraceList>,
                      WrapAs<host::TraceTitle>,
                      WrapAs<host::LabelList>,
                      WrapAs<host::Label>,
                      WrapAs<host::SelectionList>,
                      WrapAs<host::SelectionRange>,
                      WrapAs<host::PlotArea>,
                      WrapAs<host::XAxis>,
                      WrapAs<host::DataFileInfo>,
                      WrapAs<host::MassRangeList>,
                      WrapAs<host::MassRange>,
                      WrapAs<host::XicList>})
        if (Ref<Unknown> wrapped = wrap(object, plan)) return wrapped;
    // The object offers none of the listed interfaces; WrappingFactory turns this into a type
    // mismatch.
    return {};
}

halvorin::objects::CreatableClass WrapCreatable(const halvorin::objects::CreatableClass& creatable, FaultPlan plan) {
    return {creatable.clsid, creatable.progId,
            MakeObject<WrappingFactory>(creatable.factory, CreateMemberOf(creatable.clsid), std::move(plan))};
}

// The application is wrapped with the member plan_, because the parameter has been moved from by
// then. This relies on plan_ being declared before application_.
FaultyHost::FaultyHost(const halvorin::objects::HostSession& session, FaultPlan plan)
    : plan_(std::move(plan)), application_(WrapApplication(session.Application(), plan_)) {
    for (const auto& creatable : session.CreatableClasses()) {
        auto wrapped = WrapCreatable(creatable, plan_);
        registrations_.emplace_back(wrapped.clsid, wrapped.progId, wrapped.factory);
    }
    // Comes last, so a class that cannot be wrapped throws before the application is registered.
    // Since running_ is the last member, it is also the first to be destroyed.
    running_ = platform::ActiveObjectRegistration(std::string(host::progid::Application), application_);
}

}  // namespace testsupport
