#pragma once
// What a client learns from a component library file without loading it: its type library and its version
// information, as a reader wants them.
#include <iosfwd>
#include <string>

namespace halvorin::automation {

// Both are read before anything is written, so a damaged file writes nothing; errors::FileAccess names the
// file and, for a damaged resource, the place of the fault.
void DescribeTypeLibrary(const std::string& libraryPath, std::ostream& out);

}  // namespace halvorin::automation
