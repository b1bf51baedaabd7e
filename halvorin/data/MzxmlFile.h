#pragma once
// The mzXML 2.x/3.x reader: scans (nested or flat) with their retention time, MS level, polarity and
// scan window; peaks as interleaved m/z-intensity pairs in network byte order, 32- or 64-bit, zlib or
// none. The scan index is used when present and every entry is checked against the scan it points at.
#include <memory>
#include <string>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/MappedFile.h"

namespace halvorin::data {

// Throws DataError naming the file and where it is wrong.
std::shared_ptr<DataFile> OpenMzxml(const std::string& path, std::unique_ptr<MappedFile> bytes);

// Parses an xs:duration such as "PT12.5S", "PT1M2.5S" or "P0DT1H" into seconds; false when malformed.
bool ParseDurationSeconds(std::string_view text, double& seconds);

}  // namespace halvorin::data
