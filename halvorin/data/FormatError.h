#pragma once
// A fault found by a decoding helper that does not know which file it is working on, with the place as far
// as it knows it. The readers add the item they were reading and the file, and raise a DataError.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "halvorin/data/DataFault.h"

namespace halvorin::data {

class DataError;

class FormatError : public std::runtime_error {
public:
    explicit FormatError(std::string reason, std::optional<uint64_t> offset = std::nullopt);
    explicit FormatError(DataFault fault);
    const DataFault& Fault() const noexcept { return *fault_; }

private:
    std::shared_ptr<const DataFault> fault_;  // shared, so that copying the exception cannot throw
};

// The same fault with `prefix` before its reason ("binary data array 2: ").
FormatError Prefixed(const FormatError& error, const std::string& prefix);
// The fault as one of the item `id` at `offset`, unless it already names an item; the fault's own offset,
// when it has one, is the more precise and is kept.
FormatError Within(const FormatError& error, DataFault::Item item, std::string id, uint64_t offset);
// The fault in file `path`.
DataError InFile(const std::string& path, const FormatError& error);

}  // namespace halvorin::data
