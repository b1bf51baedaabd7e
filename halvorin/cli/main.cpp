// The `halvorin` program: the stand-in host's command line, one function per command.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>
#include <vector>

#include "halvorin/automation/AutomationSession.h"
#include "halvorin/automation/Registrar.h"
#include "halvorin/cli/Command.h"
#include "halvorin/cli/DemoCommand.h"
#include "halvorin/cli/IndexCommand.h"
#include "halvorin/cli/InfoCommand.h"
#include "halvorin/cli/ProgramSystem.h"
#include "halvorin/cli/RunCommand.h"
#include "halvorin/cli/XicCommand.h"
#include "halvorin/data/DataFile.h"
#include "halvorin/render/Renderer.h"
#include "halvorin/run/ExitCodes.h"
#include "halvorin/run/OutputFormats.h"
#include "halvorin/util/Utf8Text.h"
#include "halvorin/view/ViewCommand.h"

namespace halvorin::cli {
namespace {

// Turns a command line into one function call. Each Add function puts a CLI11 subcommand on the
// shared app and returns a Command, which pairs that subcommand with the function that carries it
// out, or returns nothing where this build lacks it. Main builds them from the Commands table,
// parses, then runs the one the user named. Parsing writes straight into option objects, so these
// are held by shared pointers that the run functions capture. Usage errors end in the parsing
// step, and exceptions from a running command become an exit code through ReportFailure. Standard
// output is checked last, and a failure there also counts.
constexpr std::string_view ProgramVoice = "halvorin";

// Values that need more than CLI11's own conversion stay strings in Options and reach RunOptions
// only when the command runs. A malformed selection or setting is therefore reported as a failure
// of the command, not as a parse error.
std::optional<Command> AddRun(CLI::App& program) {
    struct Options {
        run::RunOptions run;
        std::vector<std::string> selections;
        std::string experiment;
        std::string polarity;
        std::string formats = run::OutputFormatList();
        std::vector<std::string> settings;
        std::string csvLayout = "long";
    };
    // CLI11 keeps references to the bound fields and fills them during parsing, long after this
    // function has returned. The shared pointer captured by the returned function keeps the object
    // alive until then; a plain local would leave those references dangling.
    auto options = std::make_shared<Options>();
    run::RunOptions& run = options->run;
    CLI::App* command = program.add_subcommand("run", "Run the component on a selection of a file's TIC");
    command->add_option("FILE", run.file, "mzML, mzML.gz or mzXML file")->required();
    command->add_option("--select", options->selections, "Selected time range START:END in minutes (repeatable)");
    command->add_option("--sample", run.sample, "Sample number (default 1)");
    // Kept so that --ms-level and --polarity can exclude it: they choose an experiment by a
    // property, which would contradict naming one. The check lets any integer through, so 0 and
    // negative numbers are refused later, when the command runs.
    auto* experimentOption = command
                                 ->add_option("--experiment", options->experiment,
                                              "Experiment number, or 'all' (default: the first MS1 one)")
                                 ->check(CLI::IsMember({"all"}) | CLI::TypeValidator<int>());
    command->add_option("--ms-level", run.msLevel, "The first experiment of this MS level (default 1)")
        ->check(CLI::Range(1, 10))
        ->excludes(experimentOption);
    command
        ->add_option("--polarity", options->polarity,
                     "The first experiment of this polarity, + or - (default: the first)")
        ->check(CLI::IsMember({"+", "-"}))
        ->excludes(experimentOption);
    command->add_flag("--ctrl", run.ctrl, "Hold Control while starting the script (preferences first)");
    command->add_flag("--shift", run.shift, "Hold Shift while starting the script (description, then preferences)");
    command->add_option("--ui", run.ui, "Dialogs: 'terminal' or 'script:FILE' (default: terminal when interactive)");
    command->add_option("--out", run.outDir, "Output folder (default ./halvorin-out)");
    command->add_option("--format", options->formats, "Outputs to write: " + run::OutputFormatList());
    command->add_flag("--quiet", run.quiet, "No progress bar and no list of written files");
    command
        ->add_option("--set", options->settings,
                     "NAME=VALUE: a setting of the component for this run only (repeatable; massTol, MinMass, "
                     "MaxMass, BPCThreshold, UseADC, ADCChannel)")
        ->allow_extra_args(false);  // one NAME=VALUE each: what follows may be the FILE
    command
        ->add_option("--csv", options->csvLayout,
                     "traces.csv layout: 'long' (one row per point) or 'wide' (one column per trace)")
        ->check(CLI::IsMember({"long", "wide"}));
    command->add_flag("--index", run.index, "Also build the file's XIC index, from the spectra the run decodes");
    command->add_flag("--index-beside", run.indexBeside, "The same, writing FILE.hxi beside the file");
    command->footer(
        "Examples:\n"
        "  halvorin run sample.mzML --select 12.5:13.5 --out out --format png,json\n"
        "  halvorin run sample.mzML --select 12.5:13.5 --set massTol=0.02 --csv wide   # this run only\n"
        "  halvorin run dda.mzXML --select 8.46:8.64 --ms-level 2        # the fragment scans\n"
        "  halvorin run switching.mzML --select 3.5:3.9 --polarity -     # the negative MS1 scans\n"
        "  halvorin run sample.mzML --select 12.5:13.5 --ctrl --ui terminal   # edit the settings first\n"
        "  printf 'type startMass 300\\nclick SaveBtn\\n' > ui.txt\n"
        "  halvorin run sample.mzML --select 12.5:13.5 --ctrl --ui script:ui.txt --quiet\n" +
        run::ExitCodesHelp());
    // Meant to be called once, after parsing: it appends to run's selections and settings, so a
    // second call would add them twice.
    return Command{command, [options] {
                       run::RunOptions& run = options->run;
                       const std::string& experiment = options->experiment;
                       // "all" becomes -1 and an empty string leaves the default alone. Otherwise
                       // the number is stored and tested in one expression: "3" gives 3 and
                       // passes, while "0" gives 0, which is below 1, and throws.
                       if (experiment == "all")
                           run.experiment = -1;
                       else if (!experiment.empty() && (run.experiment = std::stoi(experiment)) < 1)
                           throw std::invalid_argument("--experiment " + experiment +
                                                       ": experiments are numbered from 1 (or 'all' for every one)");
                       // The parser has limited the text to "+" or "-", so its first character is
                       // the whole value. The test for empty covers the option not being given,
                       // when there is no character to take.
                       if (!options->polarity.empty()) run.polarity = options->polarity[0];
                       for (const std::string& s : options->selections) run.selections.push_back(ParseSelection(s));
                       for (const std::string& s : options->settings)
                           run.settings.push_back(run::ParseSettingAssignment(s));
                       // Only "long" and "wide" get past the parser, so anything but "wide" means
                       // "long" here.
                       run.csvLayout = options->csvLayout == "wide" ? render::CsvLayout::Wide : render::CsvLayout::Long;
                       run.formats = run::ParseFormatList(options->formats);
                       return RunMain(run, std::cout, std::cerr);
                   }};
}

std::optional<Command> AddInfo(CLI::App& program) {
    struct Options {
        std::string file;
        bool json = false;
    };
    auto options = std::make_shared<Options>();
    CLI::App* command = program.add_subcommand("info", "Describe a data file: samples, experiments, channels, TIC");
    command->add_option("FILE", options->file, "Data file")->required();
    command->add_flag("--json", options->json, "One JSON object instead of text");
    command->footer("Examples:\n  halvorin info sample.mzML\n  halvorin info sample.mzML --json\n" +
                    run::ExitCodesHelp({0, 1}));
    return Command{command, [options] {
                       const auto file = OpenForInfo(options->file, options->json, std::cout);
                       DescribeDataFile(*file, options->json, std::cout);
                       // What the reader repaired: in the JSON, else on standard error beside the description.
                       if (!options->json)
                           for (const std::string& note : file->Notes()) std::cerr << util::ShownLines(note) << "\n";
                       // Reached only if opening and describing the file threw nothing; a failure
                       // leaves through Main's handler, which chooses the exit code.
                       return run::exit_code::Ok;
                   }};
}

std::optional<Command> AddDemo(CLI::App& program) {
    struct Options {
        std::string outDir = "halvorin-out";
        bool quiet = false;
    };
    auto options = std::make_shared<Options>();
    CLI::App* command = program.add_subcommand("demo", "Write the synthetic demo run and process it (ADC overlay on)");
    command->add_option("--out", options->outDir, "Output folder (default ./halvorin-out)");
    command->add_flag("--quiet", options->quiet, "No progress bar");
    command->footer("Example:\n  halvorin demo --out /tmp/demo\n" + run::ExitCodesHelp());
    // The lambda captures the pointer and reads the fields when called. Capturing their values
    // here would freeze the defaults, since parsing has not happened yet.
    return Command{command, [options] { return DemoMain(options->outDir, options->quiet, std::cout, std::cerr); }};
}

// The host's two requests of the component's dialogs.
std::optional<Command> AddRequest(CLI::App& program, HostRequest request) {
    auto ui = std::make_shared<std::string>();
    // Chooses the subcommand's name, its help and its examples together; any request other than
    // ShowPrefs is presented as "desc".
    const bool prefs = request == HostRequest::ShowPrefs;
    CLI::App* command =
        prefs ? program.add_subcommand("prefs", "Show the component's preferences dialog (the host's ShowPrefs)")
              : program.add_subcommand("desc", "Show the component's description (the host's ShowDesc)");
    command->add_option("--ui", *ui, "'terminal' or 'script:FILE'");
    const std::string examples = prefs ? "Examples:\n"
                                         "  halvorin prefs --ui terminal\n"
                                         "  printf 'type massTol 0.3\\ntick ADCChck\\nclick SaveBtn\\n' > ui.txt\n"
                                         "  halvorin prefs --ui script:ui.txt\n"
                                       : "Examples:\n"
                                         "  halvorin desc --ui terminal\n"
                                         "  printf 'click Command1\\n' > ui.txt\n"
                                         "  halvorin desc --ui script:ui.txt\n";
    command->footer(examples + run::ExitCodesHelp({0, 1, 2}));
    return Command{command, [ui, request] { return RequestMain(request, *ui, std::cout, std::cerr); }};
}

// The Commands table holds functions that take only the app, so each request needs a wrapper of
// its own to supply the second argument.
std::optional<Command> AddPrefs(CLI::App& program) {
    return AddRequest(program, HostRequest::ShowPrefs);
}

std::optional<Command> AddDesc(CLI::App& program) {
    return AddRequest(program, HostRequest::ShowDesc);
}

// The viewer is optional: the program offers `view` where its library is built.
#ifdef HALVORIN_VIEW
std::optional<Command> AddView(CLI::App& program) {
    struct Options {
        view::ViewOptions view;
        bool noBrowser = false;
    };
    auto options = std::make_shared<Options>();
    view::ViewOptions& view = options->view;
    CLI::App* command =
        program.add_subcommand("view", "Browse data files and run the component interactively in a web page");
    command->add_option("PATH", view.paths, "Data files and folders the page may open (default: the current folder)");
    command->add_option("--port", view.port, "Port to listen on (default 0: a free port)");
    command->add_option("--bind", view.bind, "Address to listen on (default 127.0.0.1; others expose your files)");
    command->add_flag("--no-browser", options->noBrowser, "Do not open the page in a browser");
    command->add_option("--session", view.sessionFile, "A session saved with File > Save session, opened as it was");
    command->footer("Example:\n  halvorin view data/ --no-browser\n" + run::ExitCodesHelp({0, 1}));
    return Command{command, [options] {
                       // The flag is phrased negatively and the viewer's option positively, so the
                       // flag has its own field and is inverted once parsing has set it.
                       options->view.openBrowser = !options->noBrowser;
                       return view::ViewMain(options->view, std::cout, std::cerr);
                   }};
}
#else
// Stands in for the real maker so that the Commands table is the same in both builds; Main skips
// the empty result, and `view` is then an unknown command.
std::optional<Command> AddView(CLI::App&) {
    return std::nullopt;
}
#endif

// Shares its construction with `unregister`; the two differ in their texts and in the automation
// function handed over to do the work.
std::optional<Command> AddRegister(CLI::App& program) {
    return AddLibraryCommand(program, "register", "Register the component library (default: the bundled one)",
                             "Examples:\n  halvorin register\n  halvorin register /opt/pelmorix/libpelmorix.so\n",
                             automation::Register);
}

std::optional<Command> AddUnregister(CLI::App& program) {
    return AddLibraryCommand(program, "unregister", "Remove the component library's registration",
                             "Examples:\n  halvorin unregister\n  halvorin unregister /opt/pelmorix/libpelmorix.so\n",
                             automation::Unregister);
}

std::optional<Command> AddAutomate(CLI::App& program) {
    auto file = std::make_shared<std::string>();
    CLI::App* command = program.add_subcommand("automate", "Late-bound client: one command a line, one answer a line");
    command->add_option("FILE", *file, "Commands (default: standard input)");
    command->footer(
        "Commands: new NAME PROGID | get NAME MEMBER | put NAME MEMBER VALUE | call NAME MEMBER [ARGS...]\n"
        "          release NAME | unload | canunload\n"
        "Example:\n  printf 'new p Pelmorix.MScriptPrefs\\nget p massTol\\n' | halvorin automate\n"
        "Exit codes:\n"
        "  0    every line read (a line's error is its answer)\n"
        "  1    bad usage or an unreadable FILE\n");
    // The input is opened when the command runs, not while parsing. No FILE leaves the string
    // empty, which selects standard input; an unreadable FILE throws and is reported by Main.
    return Command{command, [file] {
                       if (file->empty()) {
                           automation::Automate(std::cin, std::cout, automation::DefaultLibraryPath());
                       } else {
                           std::ifstream in(*file);
                           if (!in) throw std::invalid_argument("cannot read '" + *file + "'");
                           automation::Automate(in, std::cout, automation::DefaultLibraryPath());
                       }
                       return run::exit_code::Ok;
                   }};
}

// In the order `--help` lists them.
constexpr CommandMaker Commands[] = {
    AddRun,  AddXicCommand, AddInfo,       AddIndexCommand,   AddDemo,         AddPrefs,   AddDesc,
    AddView, AddRegister,   AddUnregister, AddTypelibCommand, AddBatchCommand, AddAutomate};

// Passed to the parser as a function, so the component library is looked up only when --version is
// given. A ScriptError from that lookup becomes part of the text, and the program's own version is
// still printed.
std::string VersionText() {
    std::string text = "halvorin " HALVORIN_VERSION "\n";
    try {
        const std::string lib = automation::DefaultLibraryPath();
        // The whole right side is evaluated before anything is appended, so a failure in
        // LibraryFileVersion leaves no half-written line ahead of the handler's text.
        text += "component library " + automation::LibraryFileVersion(lib) + " (" + lib + ")";
    } catch (const platform::ScriptError& e) {
        text += "component library: " + e.Description();
    }
    return text;
}

// CLI11 reads "--name=" as "--name" and then takes the next argument for its value: such an argument is
// split in two, so that the option gets the empty value it was given and the next argument stays itself.
std::vector<std::string> SplitEmptyValues(const std::vector<std::string>& arguments) {
    std::vector<std::string> split;
    for (const std::string& a : arguments) {
        // True only when the first '=' is also the last character. "--out=" has it at index 5 of 6
        // characters and becomes "--out" and "", while "--set=a=" has its first at 5 of 8 and
        // stays whole. The length test keeps a bare "--=" as it is.
        const bool emptyValue = a.size() > 3 && a.starts_with("--") && a.find('=') == a.size() - 1;
        split.push_back(emptyValue ? a.substr(0, a.size() - 1) : a);
        if (emptyValue) split.emplace_back();
    }
    return split;
}

int Main(int argc, char** argv) {
    // Declared first so that it is destroyed last: what it sets up still holds while a command
    // runs, while a failure is reported and while the render caches are released.
    const ProgramEnvironment environment;
    // The font caches the renderer loads live until here, so leak checks see a clean exit.
    struct RenderCaches {
        ~RenderCaches() { render::ReleaseRenderCaches(); }
    } renderCaches;
    CLI::App app{"halvorin: a small LC-MS host for the Pelmorix processing component"};
    // Exactly one subcommand is required, so running the program with no command is a parse error.
    app.require_subcommand(1);
    // Options start with '-' everywhere: a path such as /data/run.mzML is an argument, not an option.
    app.allow_windows_style_options(false);
    app.footer(
        "Examples:\n"
        "  halvorin demo\n"
        "  halvorin info run.mzML\n"
        "  halvorin run run.mzML --select 4.0:5.0 --out results\n"
        "  halvorin run run.mzML --select 4.0:5.0 --ctrl --ui terminal\n" +
        run::ExitCodesHelp());
    app.set_version_flag("--version", VersionText, "Print the program's version and the component library's");

    // Declared after app, so it is destroyed before it; each Command points at a subcommand that
    // app owns.
    std::vector<Command> commands;
    for (CommandMaker add : Commands)
        if (std::optional<Command> command = add(app)) commands.push_back(std::move(*command));

    try {
        std::vector<std::string> arguments = SplitEmptyValues(ProgramArguments(argc, argv));
        // The pointers refer to the characters inside the strings, so they are taken only once the
        // vector of arguments is complete, and that vector must stay unchanged until parsing ends.
        // The program's name comes first, as in argv.
        std::vector<char*> pointers;
        for (std::string& a : arguments) pointers.push_back(a.data());
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version. Its exit prints the requested text or the
        // error and returns 0 for those two; its various nonzero numbers are all folded into
        // Usage.
        return app.exit(e) == 0 ? run::exit_code::Ok : run::exit_code::Usage;
    }

    try {
        // A CLI11 app converts to true once the parser has matched it, so this finds the
        // subcommand the user named.
        for (const Command& command : commands)
            if (*command.app) return command.run();
        return run::exit_code::Ok;
    } catch (...) {
        // Catches everything, so that no exception escapes before the locals above are cleaned up.
        return run::ReportFailure(std::current_exception(), run::Raiser::Host, ProgramVoice, std::cerr);
    }
}

// What a command printed must have reached standard output (a full disk, a closed pipe, /dev/full): else the
// command failed, whatever it did, and says so.
int CheckedStandardOutput(int code) {
    // Cleared so that an error number left by earlier work is not blamed on this flush.
    errno = 0;
    std::cout.flush();
    // Three tests, because a failure can show in different places: in this flush, in the C
    // stream's error flag left by an earlier write, or in the state of std::cout.
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout;
    if (!failed) return code;
    // Copied at once, since building the strings and exceptions below may change errno.
    const int error = errno;
    const std::string what = "cannot write to standard output";
    // The number is 0 when the write failed earlier and only the error flag remains; there is then
    // no system reason to give, and the plain message is used.
    const std::exception_ptr failure =
        error ? std::make_exception_ptr(std::system_error(error, std::generic_category(), what))
              : std::make_exception_ptr(std::runtime_error(what));
    // The message is printed even when the command itself had already failed.
    return run::FirstFailure(code, run::ReportFailure(failure, run::Raiser::Host, ProgramVoice, std::cerr));
}

}  // namespace
}  // namespace halvorin::cli

// Main has returned before the check starts, so its locals are already destroyed and their cleanup
// comes before the final flush.
int main(int argc, char** argv) {
    return halvorin::cli::CheckedStandardOutput(halvorin::cli::Main(argc, argv));
}
