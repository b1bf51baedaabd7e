#pragma once
// A reader's fault as the front ends give it to programs: `info --json` and the viewer's errors.
#include <nlohmann/json.hpp>

#include "halvorin/data/DataFault.h"

namespace halvorin::run {

// "file", "reason" and "message" (the whole sentence), and where known "offset" and one of "spectrum" (an mzML
// id), "scan" (an mzXML scan number) or "chromatogram".
nlohmann::json FaultJson(const data::DataFault& fault);

}  // namespace halvorin::run
