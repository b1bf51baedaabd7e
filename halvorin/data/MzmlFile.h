#pragma once
// The mzML 1.1 reader, plain or indexed. Open builds the scan table from the file's own offset index,
// every entry checked against the element it points at as it is read, or, when the index is missing or
// wrong, by one forward scan. Each spectrum's XML is read alone, by a tag scanner over its byte range;
// arrays are decoded only when a spectrum is asked for.
#include <memory>
#include <string>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/MappedFile.h"

namespace halvorin::data {

// Throws DataError naming the file and where it is wrong. With `useIndex` false the file's index is
// ignored and the table built by the forward scan (for checking one against the other).
std::shared_ptr<DataFile> OpenMzml(const std::string& path, std::unique_ptr<MappedFile> bytes, bool useIndex = true);

}  // namespace halvorin::data
