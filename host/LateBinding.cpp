#include "host/LateBinding.h"

#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/HostInterfaces.h"
#include "platform/LateBoundViews.h"

namespace host {

namespace {

using platform::Dispatch;
using platform::ErrorInfo;
using platform::InvokeKind;
using platform::Object;
using platform::Status;
using platform::Variant;
namespace status = platform::status;
namespace errors = platform::errors;

// What a view is: the Dispatch it reaches its object through.
struct LateBoundView : Unknown {
    static constexpr Guid Iid = GuidOf("{2E117D7C-3B28-489E-92E9-3A87D5977D18}");
    using Base = Unknown;
    virtual Ref<Dispatch> Target() = 0;
};

// The one member an exposed object has beyond its interfaces' methods: whether it offers an interface,
// asked by a view before it is made, so that a view exists only for what the object really is.
constexpr std::string_view SupportsInterfaceName = "SupportsInterface";

// --- values: each C++ type of the interfaces, as a Variant and back ---

template <class T>
struct Wire;

template <>
struct Wire<double> {
    static Variant To(double v) { return v; }
    static double From(const Variant& v) { return platform::ToDouble(v); }
};
template <>
struct Wire<float> {  // widened on the way: every float is exactly a double
    static Variant To(float v) { return static_cast<double>(v); }
    static float From(const Variant& v) { return static_cast<float>(platform::ToDouble(v)); }
};
template <>
struct Wire<int32_t> {
    static Variant To(int32_t v) { return v; }
    static int32_t From(const Variant& v) { return platform::ToInt32(v); }
};
template <>
struct Wire<uint32_t> {  // cookies: the bits as they are
    static Variant To(uint32_t v) { return static_cast<int32_t>(v); }
    static uint32_t From(const Variant& v) { return static_cast<uint32_t>(platform::ToInt32(v)); }
};
template <>
struct Wire<int16_t> {
    static Variant To(int16_t v) { return v; }
    static int16_t From(const Variant& v) { return platform::ToInt16(v); }
};
template <>
struct Wire<bool> {
    static Variant To(bool v) { return v ? platform::True16 : platform::False16; }
    static bool From(const Variant& v) { return platform::ToBool(v).value != 0; }
};
template <>
struct Wire<std::string> {
    static Variant To(const std::string& v) { return v; }
    static std::string From(const Variant& v) { return platform::ToText(v); }
};
template <class I>
struct Wire<Ref<I>> {
    static Variant To(const Ref<I>& v) { return Variant(Ref<Unknown>(Expose(Ref<Unknown>(v)))); }
    static Ref<I> From(const Variant& v) {
        Ref<Unknown> object = platform::ToObject(v);
        return object ? object.As<I>() : Ref<I>();
    }
};

// A parameter the member writes for its caller.
template <class A>
constexpr bool IsOut = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <class A>
using Plain = std::remove_cvref_t<A>;

template <class A>
void StoreOut(std::remove_reference_t<A>& target, const Variant& value) {
    if constexpr (IsOut<A>) target = Wire<Plain<A>>::From(value);
}

// --- one member, both ways: called on an object for a Dispatch, and forwarded by a view ---

template <class C, class R, class... A>
struct Signature {
    using Result = R;

    template <auto M, size_t... I>
    static Variant Invoke(Unknown& object, std::span<Variant> args, std::index_sequence<I...>) {
        if (args.size() != sizeof...(A)) platform::RaiseStandard(errors::WrongArgumentCount);
        C& self = static_cast<C&>(object);
        std::tuple<Plain<A>...> values{Wire<Plain<A>>::From(args[I].Deref())...};
        auto writeBack = [&] {
            ((IsOut<A> ? void(args[I].Deref() = Wire<Plain<A>>::To(std::get<I>(values))) : void()), ...);
        };
        if constexpr (std::is_void_v<R>) {
            (self.*M)(std::get<I>(values)...);
            writeBack();
            return Variant();
        } else {
            Variant result = Wire<Plain<R>>::To((self.*M)(std::get<I>(values)...));
            writeBack();
            return result;
        }
    }

    template <class V, size_t... I>
    static R Forward(V& view, const char* name, std::index_sequence<I...>, A... args) {
        std::array<Variant, sizeof...(A)> values{Wire<Plain<A>>::To(args)...};
        std::array<Variant, sizeof...(A)> passed{(IsOut<A> ? Variant::ByRef(values[I]) : values[I])...};
        Variant result = view.Call(name, passed);
        (StoreOut<A>(args, values[I]), ...);
        if constexpr (!std::is_void_v<R>) return Wire<Plain<R>>::From(result);
    }
};

template <auto M>
struct Bound;
template <class C, class R, class... A, bool NoExcept, R (C::*M)(A...) noexcept(NoExcept)>
struct Bound<M> : Signature<C, R, A...> {
    static constexpr bool IsNoexcept = NoExcept;
    static Variant Invoke(Unknown& object, std::span<Variant> args) {
        return Signature<C, R, A...>::template Invoke<M>(object, args, std::index_sequence_for<A...>{});
    }
    template <class V>
    static R Forward(V& view, const char* name, A... args) {
        return Signature<C, R, A...>::Forward(view, name, std::index_sequence_for<A...>{}, args...);
    }
};

// --- the exposed side: an object's members by name ---

using Invoker = Variant (*)(Unknown& object, std::span<Variant> args);

struct MemberEntry {
    const char* name;
    Invoker invoke;
};

#define HOST_EXPOSED_MEMBER(Interface, Result, Name, Params, Args, Spec) \
    MemberEntry{#Name, &Bound<&Interface::Name>::Invoke},
#define HOST_EXPOSED_MEMBERS(Interface, BaseMembers, OwnMembers) \
    const MemberEntry Interface##Members[] = {OwnMembers(HOST_EXPOSED_MEMBER)};
HOST_INTERFACES(HOST_EXPOSED_MEMBERS)
#undef HOST_EXPOSED_MEMBERS
#undef HOST_EXPOSED_MEMBER

struct InterfaceEntry {
    Guid iid;
    std::span<const MemberEntry> members;
    platform::ViewMaker makeView;
};

std::span<const InterfaceEntry> Interfaces();

// A host object seen as a Dispatch. The dispatch ids are positions in the object's member list; asked
// for a host interface, it answers with the object itself, so that an object sent out and handed back
// arrives as what it was.
class Exposed final : public Object<Dispatch> {
public:
    explicit Exposed(Ref<Unknown> object) : object_(std::move(object)) {
        for (const InterfaceEntry& entry : Interfaces()) {
            Ref<Unknown> facet = Ref<Unknown>::Adopt(object_->QueryInterface(entry.iid));
            if (!facet) continue;
            for (const MemberEntry& member : entry.members) members_.push_back({&member, facets_.size()});
            facets_.push_back(std::move(facet));
        }
        if (members_.empty()) platform::RaiseStandard(errors::TypeMismatch, "the object offers no host interface");
    }

    Unknown* QueryInterface(const Guid& iid) noexcept override {
        if (Unknown* own = Object<Dispatch>::QueryInterface(iid)) return own;
        for (const InterfaceEntry& entry : Interfaces())
            if (entry.iid == iid) return object_->QueryInterface(iid);
        return nullptr;
    }

    Status GetIdOfName(std::string_view name, int32_t& dispId) noexcept override {
        if (name == SupportsInterfaceName) {
            dispId = SupportsInterfaceId;
            return status::Ok;
        }
        for (size_t i = 0; i < members_.size(); ++i)
            if (name == members_[i].member->name) {
                dispId = static_cast<int32_t>(i + 1);
                return status::Ok;
            }
        return status::UnknownName;
    }

    Status Invoke(int32_t dispId, InvokeKind, std::span<Variant> args, Variant* result,
                  ErrorInfo* error) noexcept override {
        if (dispId != SupportsInterfaceId && (dispId < 1 || static_cast<size_t>(dispId) > members_.size()))
            return status::MemberNotFound;
        return platform::CallGuarded(
            [&] {
                Variant value = dispId == SupportsInterfaceId ? Supports(args) : Call(members_[dispId - 1], args);
                if (result) *result = std::move(value);
            },
            error, {});
    }

private:
    static constexpr int32_t SupportsInterfaceId = 0x7fff0001;

    struct Slot {
        const MemberEntry* member;
        size_t facet;  // the interface of the object it is called on
    };

    Variant Call(const Slot& slot, std::span<Variant> args) { return slot.member->invoke(*facets_[slot.facet], args); }

    Variant Supports(std::span<Variant> args) {
        if (args.size() != 1) platform::RaiseStandard(errors::WrongArgumentCount);
        std::optional<Guid> iid = Guid::Parse(platform::ToText(args[0]));
        if (!iid) platform::RaiseStandard(errors::InvalidArgument, "not an interface identifier");
        Ref<Unknown> facet = Ref<Unknown>::Adopt(object_->QueryInterface(*iid));
        return Wire<bool>::To(static_cast<bool>(facet));
    }

    Ref<Unknown> object_;
    std::vector<Ref<Unknown>> facets_;
    std::vector<Slot> members_;
};

// --- the viewing side ---

// --- the viewing side ---

// A view of a Dispatch through host interface I: every member forwards by name. The dispatch ids are
// learnt once per member and view.
template <class I>
class View : public Object<I, LateBoundView> {
public:
    explicit View(Ref<Dispatch> target) : target_(std::move(target)) {}

    Ref<Dispatch> Target() override { return target_; }

    // The object's other host interfaces are further views of the same Dispatch.
    Unknown* QueryInterface(const Guid& iid) noexcept override {
        if (Unknown* own = Object<I, LateBoundView>::QueryInterface(iid)) return own;
        return platform::QueryLateBoundView(iid, *target_);
    }

    Variant Call(const char* name, std::span<Variant> args) {
        return platform::InvokeById(*target_, IdOf(name), InvokeKind::Method, args);
    }

protected:
    template <auto M, class... Given>
    auto Forward(const char* name, std::tuple<Given...> given) noexcept(Bound<M>::IsNoexcept) {
        auto call = [&](auto&... args) { return Bound<M>::Forward(*this, name, args...); };
        if constexpr (Bound<M>::IsNoexcept) {
            try {
                std::apply(call, given);
            } catch (...) {
                // The object is gone or unreachable: a member that cannot fail has nothing to report.
            }
        } else {
            return std::apply(call, given);
        }
    }

private:
    int32_t IdOf(const char* name) {
        {
            std::lock_guard guard(lock_);
            for (const auto& [known, id] : ids_)
                if (known == name) return id;
        }
        int32_t id = 0;
        Status s = target_->GetIdOfName(name, id);
        if (s != status::Ok) throw platform::ErrorFromStatus(s, {errors::NoSuchMember, std::string(name), {}});
        std::lock_guard guard(lock_);
        ids_.emplace_back(name, id);
        return id;
    }

    Ref<Dispatch> target_;
    std::mutex lock_;
    std::vector<std::pair<const char*, int32_t>> ids_;  // by the address of the member's name
};

// Every member of a view forwards by name; the tables say which members an interface has.
#define HOST_VIEW_MEMBER(Interface, Result, Name, Params, Args, Spec)                       \
    Result Name Params Spec override {                                                      \
        return this->template Forward<&Interface::Name>(#Name, std::forward_as_tuple Args); \
    }
#define HOST_VIEW_CLASS(Interface, BaseMembers, OwnMembers)        \
    class Interface##View final : public View<Interface> {         \
    public:                                                        \
        using View::View;                                          \
        BaseMembers(HOST_VIEW_MEMBER) OwnMembers(HOST_VIEW_MEMBER) \
    };
HOST_INTERFACES(HOST_VIEW_CLASS)
#undef HOST_VIEW_CLASS
#undef HOST_VIEW_MEMBER

template <class I, class V>
Ref<Unknown> MakeView(Ref<Dispatch> target) {
    std::array<Variant, 1> iid{Variant(I::Iid.ToString())};
    Variant offered = platform::InvokeByName(*target, SupportsInterfaceName, InvokeKind::Method, iid);
    if (!platform::ToBool(offered).value) return {};
    Ref<I> view = platform::MakeObject<V>(std::move(target));
    return Ref<Unknown>(view);
}

template <class I, class V>
InterfaceEntry Entry(std::span<const MemberEntry> members) {
    return {I::Iid, members, &MakeView<I, V>};
}

std::span<const InterfaceEntry> Interfaces() {
#define HOST_INTERFACE_ENTRY(Interface, BaseMembers, OwnMembers) Entry<Interface, Interface##View>(Interface##Members),
    static const InterfaceEntry entries[] = {HOST_INTERFACES(HOST_INTERFACE_ENTRY)};
#undef HOST_INTERFACE_ENTRY
    return entries;
}

}  // namespace

Ref<Dispatch> Expose(const Ref<Unknown>& object) {
    if (!object) return {};
    if (Ref<LateBoundView> view = object.TryAs<LateBoundView>()) return view->Target();
    return platform::MakeObject<Exposed>(object);
}

void RegisterLateBoundViews() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const InterfaceEntry& entry : Interfaces()) platform::RegisterLateBoundView(entry.iid, entry.makeView);
    });
}

}  // namespace host
