#pragma once
// An mzML file's own offset index (<indexList>, found through <indexListOffset>), trusted only after every
// entry is checked against the spectrum it points at. An index that is missing or wrong is not an error:
// the caller builds the table by a forward scan instead.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvorin/data/MappedFile.h"
#include "halvorin/data/MzmlSpectrumHead.h"

namespace halvorin::data {

// Where the spectrum list's content starts (just past <spectrumList ...>).
struct SpectrumListPlace {
    size_t start = 0;
    bool seen = false, selfClosing = false;
};

struct IndexedTable {
    std::vector<SpectrumHead> heads;     // in index order, which is file order
    std::optional<size_t> afterSpectra;  // just past </spectrumList>, when the list has content
};

// The index's spectrum entries (id, offset). nullopt when the file has no index offset; `note` then says
// why, when the file is an indexed one. Throws FormatError when the index is there but unreadable.
std::optional<std::vector<std::pair<std::string, uint64_t>>> ReadSpectrumIndex(std::string_view text, bool indexedRoot,
                                                                               std::string& note);

// The scan table from the index, the entries' spectra parsed on all cores. nullopt when the index is missing
// or does not match the file, with `note` saying why (empty when a plain file simply has none). Throws
// FormatError when the last indexed spectrum is cut off.
std::optional<IndexedTable> TableFromIndex(const MappedFile& bytes, std::string_view text, const ParamGroups& groups,
                                           const SpectrumListPlace& list, bool indexedRoot, std::string& note);

}  // namespace halvorin::data
