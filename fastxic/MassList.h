#pragma once
// A list of masses (amu) addressed by positions 1 to Count(), as the wrapper's callers pass them.
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/ScriptError.h"

namespace pelmorix {

class MassList {
public:
    MassList() = default;
    // Implicit, so that a caller's std::vector<double> passes as it is.
    MassList(std::vector<double> amu) : items_(std::move(amu)) {}
    MassList(std::initializer_list<double> amu) : items_(amu) {}

    int32_t Count() const noexcept { return static_cast<int32_t>(items_.size()); }
    // 9 outside 1..Count().
    double Item(int32_t position) const {
        if (position < 1 || position > Count()) platform::RaiseStandard(platform::errors::SubscriptOutOfRange);
        return items_[static_cast<size_t>(position - 1)];
    }
    const std::vector<double>& Items() const noexcept { return items_; }

private:
    std::vector<double> items_;
};

}  // namespace pelmorix
