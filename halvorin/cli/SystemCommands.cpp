// `typelib` and `batch`: the commands of the POSIX build only.
#include <iostream>

#include "halvorin/automation/TypeLibraryInfo.h"
#include "halvorin/batch/BatchCommand.h"
#include "halvorin/cli/Command.h"
#include "halvorin/run/ExitCodes.h"

namespace halvorin::cli {

// DescribeTypeLibrary is handed over uncalled, so registering the command does not look at a
// library.
std::optional<Command> AddTypelibCommand(CLI::App& program) {
    return AddLibraryCommand(program, "typelib", "Print a component library's type library and version",
                             "Example:\n  halvorin typelib build/bin/libpelmorix.so\n",
                             automation::DescribeTypeLibrary);
}

std::optional<Command> AddBatchCommand(CLI::App& program) {
    struct Options {
        batch::BatchOptions batch;
        std::vector<std::string> settings;
    };
    // CLI11 keeps references to the variables bound below and fills them when the program parses
    // its arguments, after this function has returned. The shared pointer captured by the returned
    // action keeps them alive, so that Command must outlive the parsing.
    auto options = std::make_shared<Options>();
    batch::BatchOptions& batch = options->batch;
    CLI::App* command = program.add_subcommand("batch", "Run many files from a manifest, one `run` process per row");
    command->add_option("MANIFEST", batch.manifest,
                        "TSV or CSV: file, start, end [, experiment | ms_level, polarity]"
                        " [, label] [, settings such as massTol]");
    command->add_option("--out", batch.outDir,
                        "Output folder: one folder per row, summary.tsv, peaks.csv, report.html");
    command->add_option("--jobs", batch.jobs, "Rows run at once (default: a quarter of the cores)")
        ->check(CLI::Range(1, 256));
    // A vector option would otherwise take the words that follow as further values. With this,
    // each `--set` takes one, so in `--set massTol=0.02 runs.tsv` the file name is still the
    // MANIFEST.
    command->add_option("--set", options->settings, "NAME=VALUE for every row (a row's own column overrides it)")
        ->allow_extra_args(false);
    command->add_flag("--force", batch.force, "Run rows again whose outputs are complete and inputs unchanged");
    command->add_option("--gather", batch.gatherDir, "Only write summary.tsv, peaks.csv and report.html of DIR");
    command->add_flag("--plan", batch.planOnly, "Only check the manifest and write DIR/batch-plan.json");
    command->add_flag("--quiet", batch.quiet, "No progress bar");
    command->footer(
        "Examples:\n  halvorin batch runs.tsv --out results --jobs 4 --set massTol=0.02\n"
        "  halvorin batch --gather results\n"
        "Exit codes:\n"
        "  0    every row done\n"
        "  1    bad usage, a bad manifest (nothing run), or a row not done\n"
        "  130  interrupted (Ctrl-C): rows not started are not run\n");
    // The settings are collected as text and converted here, after parsing, in the order typed.
    // They are appended to batch.settings, so running the action twice would add each of them
    // again.
    return Command{command, [options] {
                       for (const std::string& s : options->settings)
                           options->batch.settings.push_back(run::ParseSettingAssignment(s));
                       return batch::BatchMain(options->batch, std::cout, std::cerr);
                   }};
}

}  // namespace halvorin::cli
