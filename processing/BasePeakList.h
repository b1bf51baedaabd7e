/*
 * Keeps base peak masses in a vector and maps script-style positions from 1 onto it, raising an
 * error for a position outside the list.
 */
#pragma once
// A growable list of masses (amu) addressed by positions 1 to Count().
#include <cstdint>
#include <vector>

#include "platform/ScriptError.h"

namespace pelmorix {

class BasePeakList {
public:
    int32_t Count() const noexcept { return static_cast<int32_t>(items_.size()); }
    // 9 outside 1..Count().
    double Item(int32_t position) const { return items_[Checked(position)]; }
    void SetItem(int32_t position, double amu) { items_[Checked(position)] = amu; }
    void Append(double amu) { items_.push_back(amu); }
    void ReplaceWith(double amu) { items_.assign(1, amu); }
    // Append or ReplaceWith may invalidate references into this vector.
    const std::vector<double>& Items() const noexcept { return items_; }

private:
    size_t Checked(int32_t position) const {
        // Position 0 is rejected before the subtraction could wrap to a huge size_t.
        if (position < 1 || position > Count()) platform::RaiseStandard(platform::errors::SubscriptOutOfRange);
        return static_cast<size_t>(position - 1);
    }
    std::vector<double> items_;
};

}  // namespace pelmorix
