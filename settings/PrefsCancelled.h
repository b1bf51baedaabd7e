#pragma once
// Whether the user cancelled the preferences dialog: one flag per thread, cleared by the start-up check and
// set by the dialog's Cancel button.
#include "platform/Variant.h"

namespace pelmorix {

platform::Bool16 PrefsCancelled() noexcept;
void SetPrefsCancelled(platform::Bool16 value) noexcept;

}  // namespace pelmorix
