#pragma once
// `halvorin info FILE [--json]`: what a data file holds.
#include <iosfwd>
#include <string>

#include "halvorin/data/DataFile.h"

namespace halvorin::cli {

// Writes the description of an open file as text or as one JSON object.
void DescribeDataFile(const data::DataFile& file, bool json, std::ostream& out);

}  // namespace halvorin::cli
