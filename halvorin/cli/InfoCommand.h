#pragma once
// `halvorin info FILE [--json]`: what a data file holds.
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "halvorin/data/DataFile.h"

namespace halvorin::cli {

// Writes the description of an open file as text or as one JSON object.
void DescribeDataFile(const data::DataFile& file, bool json, std::ostream& out);

// Opens `path` for `info`. With `json`, a file that cannot be read is described on `out` first, as
// {"file": PATH, "error": FaultJson}; the DataError then goes on to the caller as for any command.
std::shared_ptr<const data::DataFile> OpenForInfo(const std::string& path, bool json, std::ostream& out);

// A reader's fault as JSON: "file", "reason" and "message" (the whole sentence), and where known "offset"
// and one of "spectrum" (an mzML id), "scan" (an mzXML scan number) or "chromatogram".
nlohmann::json FaultJson(const data::DataFault& fault);

}  // namespace halvorin::cli
