/*
 * Turns a fault's fields into the sentence that DataError passes to std::runtime_error. Neither
 * function keeps any state, and the views ItemName returns point at string literals, so they never
 * dangle.
 */
#include "halvorin/data/DataFault.h"

namespace halvorin::data {

std::string_view ItemName(DataFault::Item item) {
    switch (item) {
        case DataFault::Item::Spectrum: return "spectrum";
        case DataFault::Item::Scan: return "scan";
        case DataFault::Item::Chromatogram: return "chromatogram";
        case DataFault::Item::None: break;
    }
    return {};
}

std::string Describe(const DataFault& fault) {
    std::string text;
    if (!fault.file.empty()) text = fault.file + ": ";
    // Tests whether an offset is present, not its value, so a fault at the very start still prints
    // "at byte 0".
    const std::string at = fault.offset ? "at byte " + std::to_string(*fault.offset) : std::string();
    if (fault.item == DataFault::Item::None) {
        text += fault.reason;
        if (!at.empty()) text += (fault.reason.empty() ? "" : " ") + at;
        return text;
    }
    // mzXML scans are numbers; mzML ids and chromatogram ids are names, quoted.
    text += ItemName(fault.item);
    text += fault.item == DataFault::Item::Scan ? " " + fault.id : " '" + fault.id + "'";
    if (!at.empty()) text += " " + at;
    if (!fault.reason.empty()) text += ": " + fault.reason;
    return text;
}

}  // namespace halvorin::data
