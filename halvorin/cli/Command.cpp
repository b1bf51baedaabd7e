#include "halvorin/cli/Command.h"

#include <iostream>

#include "halvorin/automation/Registrar.h"
#include "halvorin/run/ExitCodes.h"

namespace halvorin::cli {

std::optional<Command> AddLibraryCommand(CLI::App& program, const std::string& name, const std::string& description,
                                         const std::string& examples,
                                         void (*action)(const std::string& library, std::ostream& out)) {
    auto library = std::make_shared<std::string>();
    CLI::App* command = program.add_subcommand(name, description);
    command->add_option("LIB", *library, "Path of the component library");
    command->footer(examples + run::ExitCodesHelp({run::exit_code::Ok, run::exit_code::Usage}));
    return Command{command, [library, action] {
                       action(library->empty() ? automation::DefaultLibraryPath() : *library, std::cout);
                       return run::exit_code::Ok;
                   }};
}

}  // namespace halvorin::cli
