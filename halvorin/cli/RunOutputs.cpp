#include "halvorin/cli/RunOutputs.h"

#include <algorithm>
#include <filesystem>

#include "halvorin/data/OsFiles.h"
#include "halvorin/render/AtomicFile.h"
#include "halvorin/render/Exports.h"
#include "halvorin/render/PeaksExport.h"
#include "halvorin/render/Renderer.h"
#include "halvorin/render/WorkspaceSnapshot.h"

namespace halvorin::cli {

namespace {

bool Wanted(const RunOptions& options, const char* format) {
    return std::find(options.formats.begin(), options.formats.end(), format) != options.formats.end();
}

}  // namespace

std::vector<std::string> WriteRunOutputs(const RunResult& result, const RunOptions& options,
                                         const std::function<bool()>& stopRequested) {
    const std::filesystem::path dir = data::os::PathFromUtf8(options.outDir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> written;
    const render::WorkspaceSnapshot snapshot = SnapshotOf(result);
    if (Wanted(options, "json")) {
        const std::string path = data::os::Utf8FromPath(dir / "result.json");
        render::AtomicFile file(path);
        WriteRunRecord(file.Stream(), result);
        file.Commit();
        written.push_back(path);
    }
    if (stopRequested()) return written;
    if (Wanted(options, "csv") && snapshot.panes.size() > 1) {
        const std::string path = data::os::Utf8FromPath(dir / "traces.csv");
        render::WriteTracesCsv(path, snapshot, options.csvLayout);
        written.push_back(path);
        const std::string peaksPath = data::os::Utf8FromPath(dir / "peaks.csv");
        const RunPeaks peaks = PeaksOf(result);
        render::WritePeaksCsv(peaksPath, peaks.context, peaks.rows);
        written.push_back(peaksPath);
    } else if (Wanted(options, "csv")) {
        // A previous run's tables would contradict this result.
        std::filesystem::remove(dir / "traces.csv");
        std::filesystem::remove(dir / "peaks.csv");
    }
    if (stopRequested()) return written;
    if (Wanted(options, "png")) {
        const std::string path = data::os::Utf8FromPath(dir / "workspace.png");
        render::WriteWorkspaceImage(path, snapshot, render::ImageFormat::Png);
        written.push_back(path);
    }
    if (stopRequested()) return written;
    if (Wanted(options, "svg")) {
        const std::string path = data::os::Utf8FromPath(dir / "workspace.svg");
        render::WriteWorkspaceImage(path, snapshot, render::ImageFormat::Svg);
        written.push_back(path);
    }
    return written;
}

}  // namespace halvorin::cli
