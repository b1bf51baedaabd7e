#pragma once
// The versions a run records: the program's own and that of the component library it ran.
#include <string>

namespace halvorin::run {

// "MAJOR.MINOR.PATCH.BUILD" of this program.
std::string ProgramVersion();

// The file version of the library registered for `progId`, "MAJOR.MINOR.PATCH.BUILD"; empty when it cannot
// be read (not registered, no version information).
std::string ComponentVersion(const std::string& progId);

}  // namespace halvorin::run
