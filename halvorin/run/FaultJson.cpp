/*
 * Turns a reader's fault into a JSON object, adding the offset and the faulty item's id only where
 * the fault has them.
 */
#include "halvorin/run/FaultJson.h"

#include <charconv>
#include <cstdint>

namespace halvorin::run {

nlohmann::json FaultJson(const data::DataFault& fault) {
    using nlohmann::json;
    json out{{"file", fault.file}, {"reason", fault.reason}, {"message", data::Describe(fault)}};
    if (fault.offset) out["offset"] = *fault.offset;
    if (fault.item == data::DataFault::Item::Scan) {
        uint64_t number = 0;
        const auto [end, ec] = std::from_chars(fault.id.data(), fault.id.data() + fault.id.size(), number);
        // Only an id that is a number to its last character becomes one: "1204" gives 1204, while
        // "12a" stays text.
        out["scan"] = ec == std::errc() && end == fault.id.data() + fault.id.size() ? json(number) : json(fault.id);
    } else if (fault.item != data::DataFault::Item::None) {
        out[std::string(data::ItemName(fault.item))] = fault.id;
    }
    return out;
}

}  // namespace halvorin::run
