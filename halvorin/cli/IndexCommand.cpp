#include "halvorin/cli/IndexCommand.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/index/IndexBuild.h"
#include "halvorin/index/IndexCache.h"
#include "halvorin/index/IndexReader.h"
#include "halvorin/run/ExitCodes.h"
#include "halvorin/run/ScopedSignals.h"
#include "halvorin/util/Cores.h"

namespace halvorin::cli {

namespace {

namespace fs = std::filesystem;

std::atomic<int> stopped{0};

bool OnInterrupt(int) {
    if (stopped) return false;  // a second Ctrl-C ends the program at once
    stopped = 1;
    return true;
}

struct IndexOptions {
    std::vector<std::string> paths;
    bool beside = false;
    bool force = false;
    bool quiet = false;
    unsigned threads = 0;
};

bool IsDataFileName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* end : {".mzml", ".mzml.gz", ".mzxml"})
        if (name.size() > std::strlen(end) && name.ends_with(end)) return true;
    return false;
}

// The files given, a folder standing for the data files directly in it, in name order.
std::vector<std::string> FilesOf(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        std::error_code error;
        if (!fs::is_directory(path, error)) {
            files.push_back(path);
            continue;
        }
        std::vector<std::string> inside;
        for (const fs::directory_entry& item : fs::directory_iterator(path, error))
            if (item.is_regular_file(error) && IsDataFileName(item.path().filename().string()))
                inside.push_back(item.path().string());
        if (error) throw std::invalid_argument("cannot list the folder '" + path + "': " + error.message());
        std::sort(inside.begin(), inside.end());
        files.insert(files.end(), inside.begin(), inside.end());
    }
    return files;
}

void DrawBar(const std::string& name, size_t done, size_t total) {
    constexpr int Width = 30;
    const double fraction = total == 0 ? 1 : double(done) / double(total);
    const int filled = static_cast<int>(fraction * Width + 0.5);
    std::fprintf(stderr, "\r\033[K[%.*s%*s] %3.0f%% indexing %s", filled, "##############################",
                 Width - filled, "", fraction * 100, name.c_str());
    std::fflush(stderr);
}

// Indexes one file; its line on `out`, or why not on `err`. The exit code it adds.
int IndexOne(const std::string& path, const IndexOptions& options, bool showProgress, std::ostream& out,
             std::ostream& err) {
    const index::Placement where = options.beside ? index::Placement::Beside : index::Placement::Cache;
    try {
        if (!options.force)
            if (const index::Found found = index::CheckIndex(path, index::IndexPathFor(path, where)); found.reader) {
                if (!options.quiet) out << "up to date " << path << ": " << found.path << "\n";
                return run::exit_code::Ok;
            }
        const auto file = data::OpenDataFile(path);
        const std::string name = file->Name();
        const std::string built = index::BuildIndex(
            *file, where, options.threads ? options.threads : util::UsableCores(), [&](size_t done, size_t total) {
                if (showProgress) DrawBar(name, done, total);
                return stopped == 0;
            });
        if (showProgress) std::fputs("\r\033[K", stderr);
        if (!options.quiet) {
            const double ratio = double(fs::file_size(built)) / double(std::max<uintmax_t>(fs::file_size(path), 1));
            char figures[64];
            std::snprintf(figures, sizeof figures, " (%.1f MB, %.2f of the file)", double(fs::file_size(built)) / 1e6,
                          ratio);
            out << "indexed " << path << ": " << built << figures << "\n";
        }
        return run::exit_code::Ok;
    } catch (const index::IndexBusy& e) {
        if (showProgress) std::fputs("\r\033[K", stderr);
        err << "halvorin index: " << path << ": " << e.what() << "; left to it\n";
        return run::exit_code::Usage;
    } catch (const std::exception& e) {
        if (showProgress) std::fputs("\r\033[K", stderr);
        if (stopped) return run::exit_code::Interrupted;
        err << "halvorin index: " << path << ": " << e.what() << "\n";
        return run::exit_code::Usage;
    }
}

int IndexMain(const IndexOptions& options, std::ostream& out, std::ostream& err) {
    stopped = 0;
    const run::ScopedSignals interruptHandler(OnInterrupt);
    const bool showProgress = !options.quiet && ::isatty(STDERR_FILENO);
    int code = run::exit_code::Ok;
    for (const std::string& path : FilesOf(options.paths)) {
        code = run::FirstFailure(code, IndexOne(path, options, showProgress, out, err));
        if (stopped) {
            err << "Interrupted: the files after " << path << " were not indexed.\n";
            return run::exit_code::Interrupted;
        }
    }
    return code;
}

}  // namespace

std::optional<Command> AddIndexCommand(CLI::App& program) {
    auto options = std::make_shared<IndexOptions>();
    CLI::App* command =
        program.add_subcommand("index", "Build the XIC index of data files, so XICs read only their points");
    command->add_option("PATH", options->paths, "Data files, and folders standing for the data files in them")
        ->required();
    command->add_flag("--index-beside", options->beside, "Write FILE.hxi beside each file instead of in the cache");
    command->add_flag("--force", options->force, "Build again even when a valid index exists");
    command->add_option("--threads", options->threads, "Threads decoding (default: the usable cores)")
        ->check(CLI::Range(1, 256));
    command->add_flag("--quiet", options->quiet, "No progress bar and no list of indexed files");
    command->footer(
        "The cache is $XDG_CACHE_HOME/halvorin/index (HALVORIN_INDEX_CACHE overrides it), bounded by\n"
        "HALVORIN_INDEX_CACHE_LIMIT (default: a tenth of the free space); the least recently used go first.\n"
        "Examples:\n  halvorin index run.mzML\n  halvorin index data/ --index-beside\n"
        "Exit codes:\n"
        "  0    every file indexed, or its index already up to date\n"
        "  1    bad usage, or a file not indexed (unreadable, the cache not writable, another process building it)\n"
        "  130  interrupted (Ctrl-C): nothing half-built is left\n");
    return Command{command, [options] { return IndexMain(*options, std::cout, std::cerr); }};
}

}  // namespace halvorin::cli
