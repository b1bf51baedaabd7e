/*
 * Pairs a ProgID with a class id for each object that can be created; the application has a ProgID
 * alone, since a running instance is looked up by it.
 */
#pragma once
// ProgIDs and class ids of the host's objects.
#include <string_view>

#include "platform/Guid.h"

namespace host {

namespace progid {
inline constexpr std::string_view Application = "Halvorin.Application";  // attached to, never created
inline constexpr std::string_view FastXic = "Halvorin.FastXIC";
inline constexpr std::string_view ChromatogramData = "Halvorin.ChromatogramData";
inline constexpr std::string_view SpectrumData = "Halvorin.SpectrumData";
inline constexpr std::string_view ProgressWindow = "Halvorin.ProgressWindow";
}  // namespace progid

namespace clsid {
// Class ids name what to create, not how to call it: each differs from the Iid of the matching
// interface, so the two cannot be swapped.
inline constexpr platform::Guid FastXic = platform::GuidOf("{C79EA8C7-F22D-4A13-A1F9-16732E4474F9}");
inline constexpr platform::Guid ChromatogramData = platform::GuidOf("{86C9AE2A-E4B0-4908-A5C5-05FEE2226EBA}");
inline constexpr platform::Guid SpectrumData = platform::GuidOf("{A88769B6-A936-43D7-8DF1-9CC6BE56293E}");
inline constexpr platform::Guid ProgressWindow = platform::GuidOf("{0836D95A-D743-47A1-ADF8-A4B0048DDD13}");
}  // namespace clsid

}  // namespace host
