#pragma once
// The host's words around a run in the viewer, beside the component's own (which stay as they are): the hint
// beside a refusal, what tells two overlays apart, the notes `run` prints before a run, and the downloads'
// names.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/run/RunRecord.h"

namespace halvorin::view {

// A source pane's data: its file, sample, experiment and selections.
struct RunSource {
    std::string file;
    int32_t sample = 1;
    int32_t experiment = 1;
    std::vector<objects::Selection> selections;
};

struct ActivePaneFacts {
    bool exists = false;
    std::string name;                 // "the TIC of run.mzML", "overlay 2"
    std::optional<RunSource> source;  // set for a source pane
};

// What the user can do about error 88 (no selection), 33 (no scan in the selection) or 3 (no file), given the
// active pane; empty when the host has nothing to add.
std::string HintFor(const run::RunError& error, const ActivePaneFacts& active);

// "MS1 + · 4.30–4.45 min · ±0.5 amu · window 100–1000 m/z · threshold 10": the experiment, selection and
// settings of the run.
std::string OverlayAbout(const run::RunResult& result);

// What the reader repaired, an experiment of fragment spectra, a selection that holds no scan, and the
// settings in force that do nothing here: the ADC overlay on a channel the sample lacks, a mass tolerance of 0
// or below.
std::vector<std::string> RunNotes(const RunSource& source, const std::vector<run::SettingValue>& settings = {});

// "orbitrap_14.28-15.24": the data file's name without its extension and the first selection; "workspace"
// without a file.
std::string DownloadStem(const std::string& file, const std::vector<objects::Selection>& selections);
// The name of a file `run` writes, under the stem: "workspace.png" -> "STEM.png", "traces.csv" ->
// "STEM.traces.csv", "result.json" -> "STEM.json".
std::string DownloadName(const std::string& stem, const std::string& written);

}  // namespace halvorin::view
