/*
 * Carries calls and failures across a boundary that exceptions may not cross. On the called side,
 * CoerceArguments converts the arguments and CallGuarded runs the member, both turning a thrown
 * error into a status plus an ErrorInfo. On the calling side, InvokeByName resolves a name to an
 * id, InvokeById makes the call, and ErrorFromStatus turns the failed status back into a thrown
 * ScriptError. No state is kept between calls.
 */
#include "platform/Dispatch.h"

#include <cctype>

namespace platform {

namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // A char above 127 may be negative, which tolower does not accept, hence the casts.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

Status LookUpMember(const std::vector<MemberDescription>& members, std::string_view name, int32_t& dispId) noexcept {
    for (const auto& m : members)
        if (SameNameIgnoringCase(m.name, name)) {
            // The first match wins whatever its kind, so a get and a put of one name must carry
            // the same id.
            dispId = m.dispId;
            return status::Ok;
        }
    return status::UnknownName;
}

const MemberDescription* FindMember(const std::vector<MemberDescription>& members, int32_t dispId,
                                    InvokeKind kind) noexcept {
    for (const auto& m : members)
        if (m.dispId == dispId && m.kind == kind) return &m;
    return nullptr;
}

Status CoerceArguments(const MemberDescription& member, std::span<Variant> args, std::vector<Variant>& out,
                       ErrorInfo* error) noexcept {
    if (args.size() != member.params.size()) return status::BadParamCount;
    // After a failed conversion `out` still holds the arguments converted so far, so callers must
    // not use it then.
    out.clear();
    out.reserve(args.size());
    try {
        for (size_t i = 0; i < args.size(); ++i) out.push_back(CoerceTo(args[i], member.params[i].type));
    } catch (const ScriptError& e) {
        if (error) *error = {e.Number(), e.Description(), {}};
        return status::Exception;
    } catch (...) {
        return status::Fail;
    }
    return status::Ok;
}

Status StatusOfCaught(std::exception_ptr caught, Status otherwise) noexcept {
    const int32_t number = ToErrorInfo(std::move(caught)).number;
    if (number == errors::OutOfMemory) return status::OutOfMemory;
    // Failure statuses have the top bit set and so are negative: 0x80004005 is returned as it is,
    // while 13 gives `otherwise`.
    return number < 0 ? number : otherwise;
}

Status CallGuarded(const std::function<void()>& body, ErrorInfo* error, const std::string& source) noexcept {
    try {
        body();
        return status::Ok;
    } catch (...) {
        if (error) {
            ErrorNumberAndText caught = ToErrorInfo(std::current_exception());
            error->number = caught.number;
            error->description = std::move(caught.description);
            try {
                error->source = source;
            } catch (...) {
                // Without its source the error still says what failed.
            }
        }
    }
    return status::Exception;
}

ScriptError ErrorFromStatus(Status s, const ErrorInfo& error) {
    switch (s) {
        case status::Exception:
            // Number 0 reads as "no error" to a caller: a member that failed without saying how keeps the status.
            if (error.number == 0)
                return ScriptError(s, error.description.empty() ? "Automation error" : error.description);
            return ScriptError(error.number, error.description);
        case status::UnknownName:
        case status::MemberNotFound: return StandardError(errors::NoSuchMember);
        case status::BadParamCount: return StandardError(errors::WrongArgumentCount);
        case status::TypeMismatch: return StandardError(errors::TypeMismatch);
        // The status itself becomes the error number, so it stays negative and StatusOfCaught can
        // hand it on unchanged at the next boundary.
        default: return ScriptError(s, error.description.empty() ? "Automation error" : error.description);
    }
}

Variant InvokeById(Dispatch& target, int32_t dispId, InvokeKind kind, std::span<Variant> args) {
    Variant result;
    ErrorInfo error;
    Status s = target.Invoke(dispId, kind, args, &result, &error);
    // Success means exactly 0: a positive status such as 1 is thrown as well.
    if (s != status::Ok) throw ErrorFromStatus(s, error);
    return result;
}

Variant InvokeByName(Dispatch& target, std::string_view name, InvokeKind kind, std::span<Variant> args) {
    int32_t id = 0;
    // A name lookup supplies no ErrorInfo, so an empty one is passed and the status alone picks
    // the error.
    if (Status s = target.GetIdOfName(name, id); s != status::Ok) throw ErrorFromStatus(s, {});
    return InvokeById(target, id, kind, args);
}

}  // namespace platform
