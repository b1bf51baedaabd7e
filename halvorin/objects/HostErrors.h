#pragma once
// The stand-in host's own error numbers. They lie above the platform's standard numbers, so a caller that
// translates standard numbers passes them on untouched; each description names the value that was wrong.
#include <cstdint>
#include <string>

#include "platform/ScriptError.h"

namespace halvorin::objects::errors {

constexpr int32_t DataFileNotOpened = 1001;  // "Cannot open data file 'PATH': REASON"
constexpr int32_t NoDataFile = 1002;         // a load before SetDataFile
constexpr int32_t NoSuchSample = 1003;
constexpr int32_t NoSuchPeriod = 1004;
constexpr int32_t NoSuchExperiment = 1005;
constexpr int32_t NoSuchChannel = 1006;
constexpr int32_t DataNotRead = 1007;  // the file is open but a spectrum or chromatogram cannot be decoded
constexpr int32_t NoScan = 1008;       // the experiment holds no scan to load
constexpr int32_t PaneNotInWorkspace = 1009;

[[noreturn]] inline void Raise(int32_t number, std::string description) {
    throw platform::ScriptError(number, std::move(description));
}

}  // namespace halvorin::objects::errors
