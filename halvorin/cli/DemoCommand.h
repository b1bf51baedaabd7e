#pragma once
// `halvorin demo`: writes the synthetic demo run into a folder and processes it with the ADC overlay on.
#include <iosfwd>
#include <string>

namespace halvorin::cli {

int DemoMain(const std::string& outDir, bool quiet, std::ostream& out, std::ostream& err);

}  // namespace halvorin::cli
