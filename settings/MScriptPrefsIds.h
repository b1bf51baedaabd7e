#pragma once
// Identity of the public settings class: fixed for the component, published in the registry and the type library.
#include <string_view>

#include "platform/Guid.h"

namespace pelmorix {

inline constexpr platform::Guid MScriptPrefsInterfaceId = platform::GuidOf("{F2FA3FB2-9381-4874-A00B-753A99988BDE}");
inline constexpr platform::Guid MScriptPrefsClassId = platform::GuidOf("{9857DA40-76D3-4481-ADB3-AEE17D83CA3E}");
inline constexpr std::string_view MScriptPrefsProgId = "Pelmorix.MScriptPrefs";

}  // namespace pelmorix
