#include "halvorin/cli/DemoCommand.h"

#include <filesystem>
#include <optional>
#include <ostream>

#include "halvorin/cli/DemoSettings.h"
#include "halvorin/cli/RunCommand.h"
#include "halvorin/demo/DemoGenerator.h"
#include "halvorin/run/ExitCodes.h"
#include "halvorin/util/OsFiles.h"

namespace halvorin::cli {

int DemoMain(const std::string& outDir, bool quiet, std::ostream& out, std::ostream& err) {
    namespace os = util::os;
    std::filesystem::create_directories(os::PathFromUtf8(outDir));
    const std::string file = os::Utf8FromPath(os::PathFromUtf8(outDir) / "demo.mzML");
    out << "Writing the demo run to " << file << "\n";
    demo::WriteDemoFile(file);
    std::optional<DemoSettings> settings;
    try {
        settings.emplace(outDir, out);
    } catch (...) {
        return run::ReportFailure(std::current_exception(), run::Raiser::Component, "halvorin", err);
    }
    run::RunOptions options;
    options.file = file;
    options.selections = {{demo::kDemoSelectionStartMinutes, demo::kDemoSelectionEndMinutes}};
    options.outDir = outDir;
    options.quiet = quiet;
    options.ui = DemoSettings::Ui();
    const int code = RunMain(options, out, err);
    if (code == run::exit_code::Ok)
        out << "The picture is " << os::Utf8FromPath(os::PathFromUtf8(outDir) / "workspace.png") << "\n";
    return code;
}

}  // namespace halvorin::cli
