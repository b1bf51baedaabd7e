#pragma once
// One line of the late-bound client's script:
//   new NAME PROGID | get NAME MEMBER | put NAME MEMBER VALUE | call NAME MEMBER [ARGS...]
//   release NAME | unload | canunload
// Words are separated by blanks. Arguments: a number literal (read alike in every locale: 0.25, -1e3), a
// string in double quotes (\" and \\ inside), or True / False. Commands and booleans ignore letter case. Blank lines
// and lines starting with '#' hold no command.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Variant.h"

namespace halvorin::automation {

struct AutomateCommand {
    enum class Verb { New, Get, Put, Call, Release, Unload, CanUnload };
    Verb verb = Verb::Unload;
    std::string name;                     // the client's name for the object
    std::string target;                   // the ProgID of `new`, the member of get, put and call
    std::vector<platform::Variant> args;  // doubles, strings and booleans
};

// The command of one line, or nothing for a blank or comment line. A malformed line raises errors::InvalidArgument
// saying what is wrong (without the line number, which the caller knows).
std::optional<AutomateCommand> ParseAutomateLine(std::string_view line);

}  // namespace halvorin::automation
