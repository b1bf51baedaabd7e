#pragma once
// `halvorin info FILE [--json]`: what a data file holds.
#include <iosfwd>
#include <memory>
#include <string>

#include "halvorin/data/DataFile.h"

namespace halvorin::cli {

// Writes the description of an open file as text or as one JSON object.
void DescribeDataFile(const data::DataFile& file, bool json, std::ostream& out);

// Opens `path` for `info`. With `json`, a file that cannot be read is described on `out` first, as
// {"file": PATH, "error": run::FaultJson}; the DataError then goes on to the caller as for any command.
std::shared_ptr<const data::DataFile> OpenForInfo(const std::string& path, bool json, std::ostream& out);

}  // namespace halvorin::cli
