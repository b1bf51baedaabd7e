#pragma once
// What is wrong with a data file and where, as fields: the readers' errors carry one, so that a caller can
// show the place (a spectrum, a byte offset) as well as the sentence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvorin::data {

struct DataFault {
    // What `id` names.
    enum class Item { None, Spectrum, Scan, Chromatogram };
    std::string file;  // the path as opened; empty while the code that found the fault does not know it
    Item item = Item::None;
    std::string id;                  // the spectrum's native id, the scan's number, the chromatogram's id
    std::optional<uint64_t> offset;  // in the file's (inflated) text, where known
    std::string reason;
};

// "spectrum", "scan", "chromatogram"; empty for Item::None.
std::string_view ItemName(DataFault::Item item);

// The fault as one sentence, each part only when known: "FILE: spectrum 'ID' at byte N: REASON", or
// "FILE: REASON at byte N" when no item is named.
std::string Describe(const DataFault& fault);

}  // namespace halvorin::data
