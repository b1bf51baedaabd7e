#pragma once
// `halvorin xic`: the XICs of typed masses in many files, through the engine's request (xic/XicRequest), written
// as traces.csv, peaks.csv, result.json and a picture of the overlay.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/cli/Command.h"
#include "halvorin/run/OutputFormats.h"
#include "halvorin/xic/XicRequest.h"

namespace halvorin::cli {

struct XicOptions {
    xic::XicQuery query;
    std::string outDir = "halvorin-out";
    std::vector<std::string> formats = run::OutputFormatNames();  // names of run's table of outputs
    bool quiet = false;
};

int XicMain(const XicOptions& options, std::ostream& out, std::ostream& err);

std::optional<Command> AddXicCommand(CLI::App& program);

}  // namespace halvorin::cli
