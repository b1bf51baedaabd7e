/*
 * Passes argv on unchanged and sets nothing up, so saved_ stays null.
 */
#include "halvorin/cli/ProgramSystem.h"

namespace halvorin::cli {

// Defined, though empty, because unique_ptr's destructor needs a complete type.
struct ProgramEnvironment::Saved {};

ProgramEnvironment::ProgramEnvironment() = default;
ProgramEnvironment::~ProgramEnvironment() = default;

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return {argv, argv + argc};
}

}  // namespace halvorin::cli
