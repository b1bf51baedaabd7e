#pragma once
// A fault found by a decoding helper that does not know which file or spectrum it is working on. The
// readers catch it and raise a DataError that adds the file and the spectrum.
#include <stdexcept>

namespace halvorin::data {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace halvorin::data
