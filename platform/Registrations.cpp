// Moving a class or running-object registration: the same on every system; making and withdrawing one
// are each backend's own.
#include <utility>

#include "platform/Creation.h"

namespace platform {

ClassRegistration::ClassRegistration(ClassRegistration&& other) noexcept
    : clsid_(other.clsid_), active_(std::exchange(other.active_, false)) {}

ClassRegistration& ClassRegistration::operator=(ClassRegistration&& other) noexcept {
    if (this != &other) {
        ClassRegistration old(std::move(*this));
        clsid_ = other.clsid_;
        active_ = std::exchange(other.active_, false);
    }
    return *this;
}

ActiveObjectRegistration::ActiveObjectRegistration(ActiveObjectRegistration&& other) noexcept
    : progId_(std::exchange(other.progId_, {})) {}

ActiveObjectRegistration& ActiveObjectRegistration::operator=(ActiveObjectRegistration&& other) noexcept {
    if (this != &other) {
        ActiveObjectRegistration old(std::move(*this));
        progId_ = std::exchange(other.progId_, {});
    }
    return *this;
}

}  // namespace platform
