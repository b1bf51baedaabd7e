#pragma once
// `halvorin xic`: the XICs of typed masses in many files, through the engine's request (xic/XicRequest), written
// as traces.csv, peaks.csv, result.json and a picture of the overlay.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/cli/Command.h"
#include "halvorin/xic/XicRequest.h"

namespace halvorin::cli {

struct XicOptions {
    xic::XicQuery query;
    std::string outDir = "halvorin-out";
    std::vector<std::string> formats{"png", "svg", "json", "csv"};
    bool quiet = false;
};

// "327.6,360.15": positive masses in amu, in the C locale, or ions as formulas with an adduct
// ("C8H10N4O2 [M+H]+", their m/z); std::invalid_argument naming the one that is neither.
std::vector<double> ParseMassList(const std::string& text);

// "png,svg,json,csv" or any of them; std::invalid_argument naming a format that is none of them.
std::vector<std::string> ParseFormatList(const std::string& text);

int XicMain(const XicOptions& options, std::ostream& out, std::ostream& err);

std::optional<Command> AddXicCommand(CLI::App& program);

}  // namespace halvorin::cli
