#pragma once
// Late-bound calls: names to dispatch ids, and invoke by id with variant arguments.
//
// A public class describes its members once, in a DispatchTable; the table serves Invoke and is also the
// source of the class's type library description.
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Object.h"
#include "platform/Variant.h"

namespace platform {

enum class InvokeKind : uint16_t { Method = 1, PropertyGet = 2, PropertyPut = 4 };

// Failure statuses at a dispatch boundary, numbered as the platform numbers them.
using Status = int32_t;
namespace status {
constexpr Status Ok = 0;
constexpr Status UnknownName = static_cast<int32_t>(0x80020006u);
constexpr Status MemberNotFound = static_cast<int32_t>(0x80020003u);
constexpr Status BadParamCount = static_cast<int32_t>(0x8002000Eu);
constexpr Status TypeMismatch = static_cast<int32_t>(0x80020005u);
constexpr Status Exception = static_cast<int32_t>(0x80020009u);  // see the ErrorInfo
constexpr Status ClassNotAvailable = static_cast<int32_t>(0x80040111u);
constexpr Status NoInterface = static_cast<int32_t>(0x80004002u);
constexpr Status InvalidPointer = static_cast<int32_t>(0x80004003u);
constexpr Status Fail = static_cast<int32_t>(0x80004005u);
constexpr Status OutOfMemory = static_cast<int32_t>(0x8007000Eu);
}  // namespace status

// The status an entry point answers for a caught failure: running out of memory is OutOfMemory, an error whose
// number is itself a failure status keeps it, anything else is the entry point's own `otherwise`.
PLATFORM_API Status StatusOfCaught(std::exception_ptr caught, Status otherwise) noexcept;

// Runs `body` at an entry point that no exception may cross.
template <class F>
Status CallReturningStatus(F&& body, Status otherwise) noexcept {
    try {
        body();
        return status::Ok;
    } catch (...) {
        return StatusOfCaught(std::current_exception(), otherwise);
    }
}

// What a failing member reports alongside status::Exception.
struct ErrorInfo {
    int32_t number = 0;
    std::string description;
    std::string source;
};

struct Dispatch : Unknown {
    static constexpr Guid Iid = GuidOf("{00020400-0000-0000-C000-000000000046}");
    using Base = Unknown;
    // Names are matched without regard to case.
    virtual Status GetIdOfName(std::string_view name, int32_t& dispId) noexcept = 0;
    // Arguments in declaration order (first parameter first). A by-reference parameter receives a
    // VariantRef to the caller's variant. On status::Exception, `error` holds number and description.
    virtual Status Invoke(int32_t dispId, InvokeKind kind, std::span<Variant> args, Variant* result,
                          ErrorInfo* error) noexcept = 0;
};

// --- the description of a member, shared by dispatch and the type library ---

struct ParamDescription {
    std::string name;
    VarType type = VarType::Any;
    bool byRef = false;  // by reference, flagged in and out
};

struct MemberDescription {
    std::string name;
    int32_t dispId = 0;
    InvokeKind kind = InvokeKind::Method;
    VarType resultType = VarType::Empty;  // Empty: no value (a put or a method that returns nothing)
    std::vector<ParamDescription> params;
};

struct InterfaceDescription {
    std::string name;  // e.g. "_ProcessClass"
    Guid iid;
    std::vector<MemberDescription> members;  // in interface order
};

// One member of a class T: its description and the code that runs it. The code receives the arguments
// already coerced to the declared parameter types (by-reference slots read through) and returns the
// result (ignored when resultType is Empty).
template <class T>
struct Member {
    MemberDescription description;
    std::function<Variant(T&, std::span<const Variant>)> invoke;
};

PLATFORM_API Status LookUpMember(const std::vector<MemberDescription>& members, std::string_view name,
                                 int32_t& dispId) noexcept;
// The member with that id and kind, or nullptr. A get and a put share one id.
PLATFORM_API const MemberDescription* FindMember(const std::vector<MemberDescription>& members, int32_t dispId,
                                                 InvokeKind kind) noexcept;
// Coerces `args` to the parameter types of `member` into `out`; on failure the status is returned and, for
// a coercion failure, `error` filled as for an exception.
PLATFORM_API Status CoerceArguments(const MemberDescription& member, std::span<Variant> args, std::vector<Variant>& out,
                                    ErrorInfo* error) noexcept;
// Runs `body`, turning a ScriptError (or any exception) into status::Exception with `error` filled.
PLATFORM_API Status CallGuarded(const std::function<void()>& body, ErrorInfo* error,
                                const std::string& source) noexcept;

template <class T>
class DispatchTable {
public:
    DispatchTable(InterfaceDescription interface, std::vector<Member<T>> members, std::string source)
        : interface_(std::move(interface)), members_(std::move(members)), source_(std::move(source)) {
        for (const auto& m : members_) interface_.members.push_back(m.description);
    }

    const InterfaceDescription& Interface() const { return interface_; }

    Status GetIdOfName(std::string_view name, int32_t& dispId) const noexcept {
        return LookUpMember(interface_.members, name, dispId);
    }

    Status Invoke(T& self, int32_t dispId, InvokeKind kind, std::span<Variant> args, Variant* result,
                  ErrorInfo* error) const noexcept {
        const Member<T>* member = nullptr;
        for (const auto& m : members_)
            if (m.description.dispId == dispId && m.description.kind == kind) member = &m;
        if (!member) return status::MemberNotFound;
        std::vector<Variant> coerced;
        if (Status s = CoerceArguments(member->description, args, coerced, error); s != status::Ok) return s;
        return CallGuarded(
            [&] {
                Variant value = member->invoke(self, coerced);
                if (result && member->description.resultType != VarType::Empty) *result = std::move(value);
            },
            error, source_);
    }

private:
    InterfaceDescription interface_;
    std::vector<Member<T>> members_;
    std::string source_;
};

// A method without parameters or result.
template <class T>
Member<T> MethodMember(std::string name, int32_t dispId, void (T::*method)()) {
    return {{std::move(name), dispId, InvokeKind::Method, VarType::Empty, {}},
            [method](T& self, std::span<const Variant>) {
                (self.*method)();
                return Variant();
            }};
}

// Dispatch of a public class T, answered from the one table `static const DispatchTable<T>& T::Table()`.
template <class T, class Interface>
class DispatchObject : public Object<Interface> {
public:
    Status GetIdOfName(std::string_view name, int32_t& dispId) noexcept override {
        return T::Table().GetIdOfName(name, dispId);
    }
    Status Invoke(int32_t dispId, InvokeKind kind, std::span<Variant> args, Variant* result,
                  ErrorInfo* error) noexcept override {
        return T::Table().Invoke(static_cast<T&>(*this), dispId, kind, args, result, error);
    }

protected:
    DispatchObject() = default;
    ~DispatchObject() override = default;
};

// --- the caller's side: a failure comes back as a ScriptError with the same number and description ---

PLATFORM_API Variant InvokeByName(Dispatch& target, std::string_view name, InvokeKind kind,
                                  std::span<Variant> args = {});
PLATFORM_API Variant InvokeById(Dispatch& target, int32_t dispId, InvokeKind kind, std::span<Variant> args = {});
// The ScriptError a caller raises for a failed status (status::Exception uses `error`).
PLATFORM_API ScriptError ErrorFromStatus(Status status, const ErrorInfo& error);

}  // namespace platform
