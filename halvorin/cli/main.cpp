// The `halvorin` program: the stand-in host's command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "halvorin/automation/AutomationSession.h"
#include "halvorin/automation/Registrar.h"
#ifndef _WIN32
#include "halvorin/automation/TypeLibraryInfo.h"
#include "halvorin/batch/BatchCommand.h"
#endif
#include "halvorin/cli/InfoCommand.h"
#include "halvorin/cli/RunCommand.h"
#include "halvorin/data/DataFile.h"
#include "halvorin/data/OsFiles.h"
#include "halvorin/demo/DemoGenerator.h"
#include "halvorin/render/Renderer.h"
#include "platform/Store.h"
#ifdef HALVORIN_VIEW
#include "halvorin/view/ViewCommand.h"
#endif
#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>
#endif

namespace {

using namespace halvorin::cli;

int Demo(const std::string& outDir, bool quiet) {
    namespace os = halvorin::data::os;
    std::filesystem::create_directories(os::PathFromUtf8(outDir));
    const std::string file = os::Utf8FromPath(os::PathFromUtf8(outDir) / "demo.mzML");
    std::cout << "Writing the demo run to " << file << "\n";
    halvorin::demo::WriteDemoFile(file);
#ifdef _WIN32
    // The settings live in the user's registry here: the demo's one change is undone after the run.
    struct OverlaySetting {
        std::string absent = "\x01";
        std::string previous = platform::ReadSetting("Pelmorix Nilo", "Script Settings", "Overlay ADC", absent);
        OverlaySetting() { platform::WriteSetting("Pelmorix Nilo", "Script Settings", "Overlay ADC", "1"); }
        ~OverlaySetting() {
            try {
                if (previous != absent) {
                    platform::WriteSetting("Pelmorix Nilo", "Script Settings", "Overlay ADC", previous);
                    return;
                }
                std::wstring key =
                    halvorin::data::os::WidePath(platform::SettingsKey("Pelmorix Nilo", "Script Settings"));
                for (wchar_t& c : key)
                    if (c == L'/') c = L'\\';
                RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Overlay ADC");
            } catch (const std::exception& e) {
                std::cerr << "halvorin: cannot restore the setting 'Overlay ADC': " << e.what() << "\n";
            }
        }
    } overlay;
#else
    // The demo keeps its own settings and registry beside its outputs: the user's own stay untouched.
    const std::string store = (std::filesystem::path(outDir) / "demo-store.ini").string();
    ::setenv("PELMORIX_STORE", store.c_str(), 1);
    platform::WriteSetting("Pelmorix Nilo", "Script Settings", "Overlay ADC", "1");
#endif
    RunOptions options;
    options.file = file;
    options.selections = {{halvorin::demo::kDemoSelectionStartMinutes, halvorin::demo::kDemoSelectionEndMinutes}};
    options.outDir = outDir;
    options.quiet = quiet;
#ifndef _WIN32
    options.ui = "script:/dev/null";
#endif
    const int code = RunMain(options, std::cout, std::cerr);
    if (code == exit_code::Ok)
        std::cout << "The picture is " << os::Utf8FromPath(os::PathFromUtf8(outDir) / "workspace.png") << "\n";
    return code;
}

// CLI11 reads "--name=" as "--name" and then takes the next argument for its value: such an argument is
// split in two, so that the option gets the empty value it was given and the next argument stays itself.
std::vector<std::string> SplitEmptyValues(const std::vector<std::string>& arguments) {
    std::vector<std::string> split;
    for (const std::string& a : arguments) {
        const bool emptyValue = a.size() > 3 && a.starts_with("--") && a.find('=') == a.size() - 1;
        split.push_back(emptyValue ? a.substr(0, a.size() - 1) : a);
        if (emptyValue) split.emplace_back();
    }
    return split;
}

int Main(int argc, char** argv);

// What a command printed must have reached standard output (a full disk, a closed pipe, /dev/full): else the
// command failed, whatever it did, and says so.
int CheckedStandardOutput(int code) {
    errno = 0;
    std::cout.flush();
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout;
    if (!failed) return code;
    const int error = errno;
    std::cerr << "halvorin: cannot write to standard output" << (error ? std::string(": ") + std::strerror(error) : "")
              << "\n";
    return code == exit_code::Ok ? exit_code::Usage : code;
}

}  // namespace

int main(int argc, char** argv) {
    const int code = Main(argc, argv);
    return CheckedStandardOutput(code);
}

namespace {

int Main(int argc, char** argv) {
#ifdef _WIN32
    // The host's objects are registered with, and the component created through, the platform's component
    // services, which need the thread in an apartment.
    struct Apartment {
        Apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
        ~Apartment() { CoUninitialize(); }
    } apartment;
    // The program writes UTF-8, and its progress bar uses terminal escapes: the console takes both while the
    // program runs.
    struct Console {
        UINT codePage = GetConsoleOutputCP();
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        bool hasMode = GetConsoleMode(error, &mode) != 0;
        Console() {
            SetConsoleOutputCP(CP_UTF8);
            if (hasMode) SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
        ~Console() {
            SetConsoleOutputCP(codePage);
            if (hasMode) SetConsoleMode(error, mode);
        }
    } console;
#endif
    // The font caches the renderer loads live until here, so leak checks see a clean exit.
    struct RenderCaches {
        ~RenderCaches() { halvorin::render::ReleaseRenderCaches(); }
    } renderCaches;
    CLI::App app{"halvorin: a small LC-MS host for the Pelmorix processing component"};
    app.require_subcommand(1);
    // Options start with '-' everywhere: a path such as /data/run.mzML is an argument, not an option.
    app.allow_windows_style_options(false);
    app.footer(
        "Examples:\n"
        "  halvorin demo\n"
        "  halvorin info run.mzML\n"
        "  halvorin run run.mzML --select 4.0:5.0 --out results\n"
        "  halvorin run run.mzML --select 4.0:5.0 --ctrl --ui terminal\n");

    app.set_version_flag(
        "--version",
        [] {
            std::string text = "halvorin " HALVORIN_VERSION "\n";
            try {
                const std::string lib = halvorin::automation::DefaultLibraryPath();
                text += "component library " + halvorin::automation::LibraryFileVersion(lib) + " (" + lib + ")";
            } catch (const platform::ScriptError& e) {
                text += "component library: " + e.Description();
            }
            return text;
        },
        "Print the program's version and the component library's");

    RunOptions run;
    std::vector<std::string> selections;
    std::string experiment;
    std::string polarity;
    std::string formats = "png,svg,json,csv";
    auto* runCmd = app.add_subcommand("run", "Run the component on a selection of a file's TIC");
    runCmd->add_option("FILE", run.file, "mzML, mzML.gz or mzXML file")->required();
    runCmd->add_option("--select", selections, "Selected time range START:END in minutes (repeatable)");
    runCmd->add_option("--sample", run.sample, "Sample number (default 1)");
    auto* experimentOption =
        runCmd->add_option("--experiment", experiment, "Experiment number, or 'all' (default: the first MS1 one)")
            ->check(CLI::IsMember({"all"}) | CLI::TypeValidator<int>());
    runCmd->add_option("--ms-level", run.msLevel, "The first experiment of this MS level (default 1)")
        ->check(CLI::Range(1, 10))
        ->excludes(experimentOption);
    runCmd->add_option("--polarity", polarity, "The first experiment of this polarity, + or - (default: the first)")
        ->check(CLI::IsMember({"+", "-"}))
        ->excludes(experimentOption);
    runCmd->add_flag("--ctrl", run.ctrl, "Hold Control while starting the script (preferences first)");
    runCmd->add_flag("--shift", run.shift, "Hold Shift while starting the script (description, then preferences)");
    runCmd->add_option("--ui", run.ui, "Dialogs: 'terminal' or 'script:FILE' (default: terminal when interactive)");
    runCmd->add_option("--out", run.outDir, "Output folder (default ./halvorin-out)");
    runCmd->add_option("--format", formats, "Outputs to write: png,svg,json,csv");
    runCmd->add_flag("--quiet", run.quiet, "No progress bar and no list of written files");
    std::vector<std::string> runSettings;
    runCmd
        ->add_option("--set", runSettings,
                     "NAME=VALUE: a setting of the component for this run only (repeatable; massTol, MinMass, "
                     "MaxMass, BPCThreshold, UseADC, ADCChannel)")
        ->allow_extra_args(false);  // one NAME=VALUE each: what follows may be the FILE
    std::string csvLayout = "long";
    runCmd
        ->add_option("--csv", csvLayout,
                     "traces.csv layout: 'long' (one row per point) or 'wide' (one column per trace)")
        ->check(CLI::IsMember({"long", "wide"}));
    runCmd->footer(
        "Examples:\n"
        "  halvorin run sample.mzML --select 12.5:13.5 --out out --format png,json\n"
        "  halvorin run sample.mzML --select 12.5:13.5 --set massTol=0.02 --csv wide   # this run only\n"
        "  halvorin run dda.mzXML --select 8.46:8.64 --ms-level 2        # the fragment scans\n"
        "  halvorin run switching.mzML --select 3.5:3.9 --polarity -     # the negative MS1 scans\n"
        "  halvorin run sample.mzML --select 12.5:13.5 --ctrl --ui terminal   # edit the settings first\n"
        "  printf 'type startMass 300\\nclick SaveBtn\\n' > ui.txt\n"
        "  halvorin run sample.mzML --select 12.5:13.5 --ctrl --ui script:ui.txt --quiet\n");

    std::string infoFile;
    bool infoJson = false;
    auto* infoCmd = app.add_subcommand("info", "Describe a data file: samples, experiments, channels, TIC");
    infoCmd->add_option("FILE", infoFile, "Data file")->required();
    infoCmd->add_flag("--json", infoJson, "One JSON object instead of text");
    infoCmd->footer("Examples:\n  halvorin info sample.mzML\n  halvorin info sample.mzML --json\n");

    std::string demoOut = "halvorin-out";
    bool demoQuiet = false;
    auto* demoCmd = app.add_subcommand("demo", "Write the synthetic demo run and process it (ADC overlay on)");
    demoCmd->add_option("--out", demoOut, "Output folder (default ./halvorin-out)");
    demoCmd->add_flag("--quiet", demoQuiet, "No progress bar");
    demoCmd->footer("Example:\n  halvorin demo --out /tmp/demo\n");

    std::string requestUi;
    auto* prefsCmd = app.add_subcommand("prefs", "Show the component's preferences dialog (the host's ShowPrefs)");
    prefsCmd->add_option("--ui", requestUi, "'terminal' or 'script:FILE'");
    prefsCmd->footer(
        "Examples:\n"
        "  halvorin prefs --ui terminal\n"
        "  printf 'type massTol 0.3\\ntick ADCChck\\nclick SaveBtn\\n' > ui.txt\n"
        "  halvorin prefs --ui script:ui.txt\n");
    auto* descCmd = app.add_subcommand("desc", "Show the component's description (the host's ShowDesc)");
    descCmd->add_option("--ui", requestUi, "'terminal' or 'script:FILE'");
    descCmd->footer(
        "Examples:\n"
        "  halvorin desc --ui terminal\n"
        "  printf 'click Command1\\n' > ui.txt\n"
        "  halvorin desc --ui script:ui.txt\n");

#ifdef HALVORIN_VIEW
    halvorin::view::ViewOptions view;
    bool noBrowser = false;
    auto* viewCmd = app.add_subcommand("view", "Browse data files and run the component interactively in a web page");
    viewCmd->add_option("PATH", view.paths, "Data files and folders the page may open (default: the current folder)");
    viewCmd->add_option("--port", view.port, "Port to listen on (default 0: a free port)");
    viewCmd->add_option("--bind", view.bind, "Address to listen on (default 127.0.0.1; others expose your files)");
    viewCmd->add_flag("--no-browser", noBrowser, "Do not open the page in a browser");
    viewCmd->footer("Example:\n  halvorin view data/ --no-browser\n");
#endif

    std::string library;
    auto* registerCmd = app.add_subcommand("register", "Register the component library (default: the bundled one)");
    registerCmd->add_option("LIB", library, "Path of the component library");
    registerCmd->footer("Examples:\n  halvorin register\n  halvorin register /opt/pelmorix/libpelmorix.so\n");
    auto* unregisterCmd = app.add_subcommand("unregister", "Remove the component library's registration");
    unregisterCmd->add_option("LIB", library, "Path of the component library");
    unregisterCmd->footer("Examples:\n  halvorin unregister\n  halvorin unregister /opt/pelmorix/libpelmorix.so\n");
#ifndef _WIN32
    auto* typelibCmd = app.add_subcommand("typelib", "Print a component library's type library and version");
    typelibCmd->add_option("LIB", library, "Path of the component library");
    typelibCmd->footer("Example:\n  halvorin typelib build/bin/libpelmorix.so\n");
#endif
#ifndef _WIN32
    halvorin::batch::BatchOptions batch;
    std::vector<std::string> batchSettings;
    auto* batchCmd = app.add_subcommand("batch", "Run many files from a manifest, one `run` process per row");
    batchCmd->add_option("MANIFEST", batch.manifest,
                         "TSV or CSV: file, start, end [, experiment | ms_level, polarity]"
                         " [, label] [, settings such as massTol]");
    batchCmd->add_option("--out", batch.outDir,
                         "Output folder: one folder per row, summary.tsv, peaks.csv, report.html");
    batchCmd->add_option("--jobs", batch.jobs, "Rows run at once (default: a quarter of the cores)")
        ->check(CLI::Range(1, 256));
    batchCmd->add_option("--set", batchSettings, "NAME=VALUE for every row (a row's own column overrides it)")
        ->allow_extra_args(false);
    batchCmd->add_flag("--force", batch.force, "Run rows again whose outputs are complete and inputs unchanged");
    batchCmd->add_option("--gather", batch.gatherDir, "Only write summary.tsv, peaks.csv and report.html of DIR");
    batchCmd->add_flag("--plan", batch.planOnly, "Only check the manifest and write DIR/batch-plan.json");
    batchCmd->add_flag("--quiet", batch.quiet, "No progress bar");
    batchCmd->footer(
        "Examples:\n  halvorin batch runs.tsv --out results --jobs 4 --set massTol=0.02\n"
        "  halvorin batch --gather results\n");
#endif
    std::string automateFile;
    auto* automateCmd = app.add_subcommand("automate", "Late-bound client: one command a line, one answer a line");
    automateCmd->add_option("FILE", automateFile, "Commands (default: standard input)");
    automateCmd->footer(
        "Commands: new NAME PROGID | get NAME MEMBER | put NAME MEMBER VALUE | call NAME MEMBER [ARGS...]\n"
        "          release NAME | unload | canunload\n"
        "Example:\n  printf 'new p Pelmorix.MScriptPrefs\\nget p massTol\\n' | halvorin automate\n");

    try {
#ifdef _WIN32
        // The arguments as UTF-8, from the wide command line (argv is in the ANSI code page).
        (void)argc;
        (void)argv;
        int count = 0;
        std::unique_ptr<wchar_t*, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
        std::vector<std::string> arguments;
        for (int i = 1; i < count; ++i) arguments.push_back(halvorin::data::os::Utf8(wide.get()[i]));
        arguments = SplitEmptyValues(arguments);
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);  // CLI11 takes them last first
#else
        std::vector<std::string> arguments = SplitEmptyValues({argv, argv + argc});
        std::vector<char*> pointers;
        for (std::string& a : arguments) pointers.push_back(a.data());
        app.parse(static_cast<int>(pointers.size()), pointers.data());
#endif
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? exit_code::Ok : exit_code::Usage;
    }

    try {
        if (*runCmd) {
            if (experiment == "all")
                run.experiment = -1;
            else if (!experiment.empty() && (run.experiment = std::stoi(experiment)) < 1)
                throw std::invalid_argument("--experiment " + experiment +
                                            ": experiments are numbered from 1 (or 'all' for every one)");
            if (!polarity.empty()) run.polarity = polarity[0];
            for (const std::string& s : selections) run.selections.push_back(ParseSelection(s));
            for (const std::string& s : runSettings) run.settings.push_back(ParseSettingAssignment(s));
            run.csvLayout = csvLayout == "wide" ? halvorin::render::CsvLayout::Wide : halvorin::render::CsvLayout::Long;
            run.formats.clear();
            std::stringstream list(formats);
            for (std::string f; std::getline(list, f, ',');) {
                // "png, json" as a user types it: blanks around the commas are no part of a name.
                const size_t first = f.find_first_not_of(" \t"), last = f.find_last_not_of(" \t");
                f = first == std::string::npos ? std::string() : f.substr(first, last - first + 1);
                if (f != "png" && f != "svg" && f != "json" && f != "csv")
                    throw std::invalid_argument("--format: unknown format '" + f + "'");
                run.formats.push_back(f);
            }
            return RunMain(run, std::cout, std::cerr);
        }
#ifndef _WIN32
        if (*batchCmd) {
            for (const std::string& s : batchSettings) batch.settings.push_back(ParseSettingAssignment(s));
            return halvorin::batch::BatchMain(batch, std::cout, std::cerr);
        }
#endif
        if (*infoCmd) {
            const auto file = halvorin::data::OpenDataFile(infoFile);
            DescribeDataFile(*file, infoJson, std::cout);
            // What the reader repaired: in the JSON, else on standard error beside the description.
            if (!infoJson)
                for (const std::string& note : file->Notes()) std::cerr << note << "\n";
            return exit_code::Ok;
        }
        if (*demoCmd) return Demo(demoOut, demoQuiet);
#ifdef HALVORIN_VIEW
        if (*viewCmd) {
            view.openBrowser = !noBrowser;
            return halvorin::view::ViewMain(view, std::cout, std::cerr);
        }
#endif
        if (*prefsCmd) return RequestMain(HostRequest::ShowPrefs, requestUi, std::cout, std::cerr);
        if (*descCmd) return RequestMain(HostRequest::ShowDesc, requestUi, std::cout, std::cerr);
        const std::string lib = library.empty() ? halvorin::automation::DefaultLibraryPath() : library;
        if (*registerCmd) halvorin::automation::Register(lib, std::cout);
        if (*unregisterCmd) halvorin::automation::Unregister(lib, std::cout);
#ifndef _WIN32
        if (*typelibCmd) halvorin::automation::DescribeTypeLibrary(lib, std::cout);
#endif
        if (*automateCmd) {
            if (automateFile.empty()) {
                halvorin::automation::Automate(std::cin, std::cout, halvorin::automation::DefaultLibraryPath());
            } else {
                std::ifstream in(automateFile);
                if (!in) throw std::invalid_argument("cannot read '" + automateFile + "'");
                halvorin::automation::Automate(in, std::cout, halvorin::automation::DefaultLibraryPath());
            }
        }
        return exit_code::Ok;
    } catch (const platform::ScriptError& e) {
        std::cerr << "error " << e.Number() << ": " << e.Description() << "\n";
        return exit_code::Usage;
    } catch (const std::bad_alloc& e) {
        std::cerr << "halvorin: out of memory (" << e.what() << ")\n";
        return exit_code::Usage;
    } catch (const std::exception& e) {
        std::cerr << "halvorin: " << e.what() << "\n";
        return exit_code::Usage;
    }
}

}  // namespace
