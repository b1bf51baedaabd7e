#pragma once
// `halvorin batch MANIFEST --out DIR [--jobs N] [--set NAME=VALUE…] [--force]`, `halvorin batch --gather DIR`
// and `halvorin batch MANIFEST --out DIR --plan` (the rows only, for a workflow engine that runs them).
#include <iosfwd>
#include <string>
#include <vector>

#include "halvorin/run/RunSettings.h"

namespace halvorin::batch {

struct BatchOptions {
    std::string manifest;
    std::string outDir;
    unsigned jobs = 0;  // 0: DefaultJobs()
    std::vector<run::SettingAssignment> settings;
    bool force = false;
    bool planOnly = false;
    std::string gatherDir;  // set: only gather
    bool quiet = false;
};

// Exit codes: 0 every row done, 1 bad usage or a bad manifest (nothing run) or a row not done, 130 after
// Ctrl-C.
int BatchMain(const BatchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace halvorin::batch
