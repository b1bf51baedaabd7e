/*
 * Builds decoding errors and adds to them what each caller further up knows. A fault is never
 * changed in place: the helpers copy it, fill in a prefix, an item with its offset, or a path, and
 * construct a new exception from the copy.
 */
#include "halvorin/data/FormatError.h"

#include "halvorin/data/DataFile.h"

namespace halvorin::data {
namespace {

DataFault ReasonAt(std::string reason, std::optional<uint64_t> offset) {
    DataFault fault;
    fault.reason = std::move(reason);
    fault.offset = offset;
    return fault;
}

}  // namespace

FormatError::FormatError(std::string reason, std::optional<uint64_t> offset)
    : FormatError(ReasonAt(std::move(reason), offset)) {}

// The base class is initialized before fault_, so Describe still reads the whole fault before it
// is moved away.
FormatError::FormatError(DataFault fault)
    : std::runtime_error(Describe(fault)), fault_(std::make_shared<const DataFault>(std::move(fault))) {}

FormatError Prefixed(const FormatError& error, const std::string& prefix) {
    DataFault fault = error.Fault();
    fault.reason = prefix + fault.reason;
    return FormatError(std::move(fault));
}

FormatError Within(const FormatError& error, DataFault::Item item, std::string id, uint64_t offset) {
    DataFault fault = error.Fault();
    if (fault.item == DataFault::Item::None) {
        fault.item = item;
        fault.id = std::move(id);
    }
    if (!fault.offset) fault.offset = offset;
    return FormatError(std::move(fault));
}

DataError InFile(const std::string& path, const FormatError& error) {
    DataFault fault = error.Fault();
    fault.file = path;
    return DataError(std::move(fault));
}

}  // namespace halvorin::data
