/*
 * Turns a run's facts into short texts for the user: hints, overlay labels, notes and download
 * names. HintFor and RunNotes open the data file again to look at the source's sample, while
 * OverlayAbout works from the finished result alone. Settings are looked up by name through one
 * helper, and a setting the run did not read simply leaves out its part of the text. Apart from
 * the data file they read, the functions keep no state between calls and can be called in any
 * order.
 */
#include "halvorin/view/RunWords.h"

#include <cstdio>

#include "halvorin/data/DataFile.h"
#include "halvorin/render/AxisTicks.h"
#include "halvorin/run/ExperimentChoice.h"
#include "halvorin/run/RunSettings.h"
#include "halvorin/util/OsFiles.h"

namespace halvorin::view {

namespace {

// Looks at the first selection only. Without a selection, or when no sample in the file has the
// source's number, there is nothing to warn of.
std::optional<std::string> NoScanWarning(const RunSource& source) {
    if (source.selections.empty()) return std::nullopt;
    for (const data::Sample& s : data::OpenDataFile(source.file)->Samples())
        if (s.number == source.sample) return run::SelectionWarning(s, source.experiment, source.selections.front());
    return std::nullopt;
}

// A setting's value as a number (a flag is 0 or not), or nothing when the run did not read it.
std::optional<double> Setting(const std::vector<run::SettingValue>& settings, std::string_view name) {
    for (const run::SettingValue& v : settings)
        if (v.name == name) {
            // The three types are tried in turn and widened to double, so callers need not know
            // how a setting is stored. A value of another type counts as not found.
            if (const double* d = std::get_if<double>(&v.value)) return *d;
            if (const int32_t* i = std::get_if<int32_t>(&v.value)) return *i;
            if (const bool* b = std::get_if<bool>(&v.value)) return *b ? 1 : 0;
        }
    return std::nullopt;
}

}  // namespace

// The order of the tests matters: a missing active pane is answered before its name or source is
// used. An empty string means no hint, which is also the outcome for error 33 when the selection
// draws no warning.
std::string HintFor(const run::RunError& error, const ActivePaneFacts& active) {
    if (error.number == 3 || !active.exists) return "No data file is open: pick a file on the left.";
    if (error.number == 88) {
        if (active.source) return "The active pane, " + active.name + ", has no selection: drag across it first.";
        return "The active pane is " + active.name +
               ", which has no selection: click the TIC pane to make it active, then start the script again.";
    }
    if (error.number == 33 && active.source)
        if (auto warning = NoScanWarning(*active.source)) return *warning;
    return {};
}

// What tells two overlays apart: the selection and the settings the run used.
std::string OverlayAbout(const run::RunResult& result) {
    // The experiment first: an overlay of fragment spectra reads differently from one of MS1 scans.
    std::string about = result.experimentName.empty() ? std::string() : result.experimentName + " · ";
    // Reused for each part below; snprintf is given its size, so a long number is cut short rather
    // than written past the end.
    char text[96];
    for (size_t i = 0; i < result.selections.size(); ++i) {
        const objects::Selection& s = result.selections[i];
        // The separator goes before every selection but the first, giving "4.30–4.45 min,
        // 5.00–5.10 min" for two.
        std::snprintf(text, sizeof text, "%s%.2f–%.2f min", i ? ", " : "", s.startMinutes, s.endMinutes);
        about += text;
    }
    // Without settings the label ends after the experiment and selections.
    if (!result.settings) return about;
    auto number = [&](std::string_view name) { return Setting(*result.settings, name); };
    if (auto tol = number("massTol")) {
        std::snprintf(text, sizeof text, " · ±%g amu", *tol);
        about += text;
    }
    // The window needs both ends: if either setting is absent, the part is left out.
    if (auto low = number("MinMass"), high = number("MaxMass"); low && high) {
        std::snprintf(text, sizeof text, " · window %g–%g m/z", *low, *high);
        about += text;
    }
    if (auto threshold = number("BPCThreshold")) {
        std::snprintf(text, sizeof text, " · threshold %g", *threshold);
        about += text;
    }
    return about;
}

// Notes come in a fixed order: the file's own, then those on the chosen experiment, the first
// selection and the ADC channel, and last those on the settings as a whole. If the sample is not
// in the file, the middle ones are skipped and no error is raised.
std::vector<std::string> RunNotes(const RunSource& source, const std::vector<run::SettingValue>& settings) {
    const std::shared_ptr<const data::DataFile> file = data::OpenDataFile(source.file);
    std::vector<std::string> notes = file->Notes();
    for (const data::Sample& s : file->Samples()) {
        if (s.number != source.sample) continue;
        for (std::string& note : run::ChooseExperiment(s, {source.experiment, 0, 0}).notes)
            notes.push_back(std::move(note));
        if (!source.selections.empty())
            if (auto warning = run::SelectionWarning(s, source.experiment, source.selections.front()))
                notes.push_back(*warning);
        const auto useAdc = Setting(settings, "UseADC"), channel = Setting(settings, "ADCChannel");
        // Channels count from 1: with two channels, 1 and 2 pass while 0 and 3 bring the note.
        // Either setting being absent, or the overlay being off, brings none.
        if (useAdc && *useAdc != 0 && channel && (*channel < 1 || *channel > static_cast<double>(s.channels.size())))
            notes.push_back("note: the ADC overlay is on for channel " + render::ShortestNumber(*channel) +
                            ", which sample " + std::to_string(s.number) + " does not have (it has " +
                            std::to_string(s.channels.size()) + "): no ADC trace is drawn");
    }
    if (const std::string note = run::SettingsNote(settings); !note.empty()) notes.push_back("note: " + note);
    return notes;
}

std::string DownloadStem(const std::string& file, const std::vector<objects::Selection>& selections) {
    if (file.empty()) return "workspace";
    // Goes through a path so that the folders and the last extension drop off: "data/run.mzML"
    // gives "run", and "a.b.mzML" gives "a.b".
    std::string stem = util::os::Utf8FromPath(util::os::PathFromUtf8(file).stem());
    if (!selections.empty()) {
        char range[64];
        std::snprintf(range, sizeof range, "_%.2f-%.2f", selections.front().startMinutes,
                      selections.front().endMinutes);
        stem += range;
    }
    // The name goes into a header's quoted string.
    for (char& c : stem)
        if (c == '"' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return stem;
}

std::string DownloadName(const std::string& stem, const std::string& written) {
    // Position 9 is the dot after "workspace", so the extension keeps its dot: "workspace.png"
    // with stem "run" becomes "run.png".
    if (written.rfind("workspace.", 0) == 0) return stem + written.substr(9);
    if (written == "result.json") return stem + ".json";
    return stem + "." + written;
}

}  // namespace halvorin::view
