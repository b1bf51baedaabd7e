#pragma once
// A longer explanation of an error whose description must stay the platform's standard text, such as a stored
// setting that does not convert (which key, where, and the text found): the code raising the error leaves it
// here, and a host that reports the error to its user may take it. One per thread, the latest. Within one
// runtime only: on Windows the component's runtime is not the host's.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Export.h"

namespace platform {

PLATFORM_API void LeaveErrorDetail(int32_t number, std::string explanation);
// The explanation left for an error of this number, if any; the thread's detail is gone afterwards either way.
PLATFORM_API std::optional<std::string> TakeErrorDetail(int32_t number);

}  // namespace platform
