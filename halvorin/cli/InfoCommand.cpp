/*
 * Turns an open data file into a report for `info`, as indented JSON or as lines of text.
 * DescribeDataFile first gathers each sample's experiments, channels and TIC peak into a JSON
 * tree, then either dumps that tree or prints the text from it, so both forms share the same
 * numbers. Range collects the time and m/z limits, and a null in the tree marks a value the file
 * doesn't give. OpenForInfo comes before it and, in JSON mode, puts a failure to open on the same
 * stream.
 */
#include "halvorin/cli/InfoCommand.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>

#include "halvorin/data/Tic.h"
#include "halvorin/run/ExperimentChoice.h"
#include "halvorin/run/FaultJson.h"
#include "halvorin/util/Utf8Text.h"

namespace halvorin::cli {

namespace {

using nlohmann::json;

// Starts inverted, at +infinity to -infinity, so the first Add sets both ends: adding 3 gives 3 to
// 3, then adding 1 gives 1 to 3. A NaN fails both comparisons and leaves the range as it was.
struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void Add(double v) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    bool Empty() const { return low > high; }
    // Null stands for a range that got no values; the text output tests for it before it takes
    // elements 0 and 1.
    json ToJson() const { return Empty() ? json(nullptr) : json::array({low, high}); }
};

// The m/z range an experiment covers: its scan window when the file states one, else what its spectra hold.
Range MzRange(const data::DataFile& file, size_t sampleIndex, const data::Experiment& e) {
    Range r;
    // Equal bounds, such as 0 and 0, count as no window. The "scanWindow" entry in
    // DescribeDataFile uses the same test, so the two agree.
    if (e.scanWindowHigh > e.scanWindowLow) {
        r.Add(e.scanWindowLow);
        r.Add(e.scanWindowHigh);
        return r;
    }
    // One buffer serves all the reads. Without a stated window every spectrum of the experiment is
    // read, which can be slow on a large file.
    data::Spectrum spectrum;
    for (size_t position : e.scans) {
        file.ReadSpectrum(sampleIndex, position, spectrum);
        // Only the first and last m/z are looked at, which relies on the points being in m/z
        // order. An empty spectrum has neither and is skipped.
        if (!spectrum.mz.empty()) {
            r.Add(spectrum.mz.front());
            r.Add(spectrum.mz.back());
        }
    }
    return r;
}

// Six significant digits without trailing zeros: 12.50 gives "12.5" and 1234567 gives
// "1.23457e+06".
std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

}  // namespace

// Nothing goes to `out` until the whole tree is built, so an exception while spectra are read
// leaves no partial report.
void DescribeDataFile(const data::DataFile& file, bool asJson, std::ostream& out) {
    json samples = json::array();
    for (size_t s = 0; s < file.Samples().size(); ++s) {
        const data::Sample& sample = file.Samples()[s];
        json experiments = json::array();
        for (const data::Experiment& e : sample.experiments) {
            Range rt;
            // An experiment's scans are positions in the sample's scan list. Their times are in
            // seconds and are reported in minutes: 90 becomes 1.5.
            for (size_t position : e.scans) rt.Add(sample.scans[position].rtSeconds / 60);
            experiments.push_back({
                {"number", e.number},
                {"msLevel", e.msLevel},
                {"polarity", e.polarity ? json(std::string(1, e.polarity)) : json(nullptr)},
                {"centroid", e.centroid},
                {"scanWindow",
                 e.scanWindowHigh > e.scanWindowLow ? json::array({e.scanWindowLow, e.scanWindowHigh}) : json(nullptr)},
                {"scans", e.scans.size()},
                {"rt", rt.ToJson()},
                {"mz", MzRange(file, s, e).ToJson()},
                {"description", e.Description()},
            });
        }
        json channels = json::array();
        for (size_t c = 0; c < sample.channels.size(); ++c) {
            const data::AnalogChannel& channel = sample.channels[c];
            Range rt;
            // Channel times are already in minutes, so they aren't divided as scan times are.
            for (double t : channel.timesMinutes) rt.Add(t);
            channels.push_back({{"index", c},
                                {"name", channel.name},
                                {"unit", channel.unit.empty() ? json(nullptr) : json(channel.unit)},
                                {"points", channel.timesMinutes.size()},
                                {"rt", rt.ToJson()}});
        }
        // Stays null when the sample has no scans or its chromatogram has no points.
        json tic = nullptr;
        if (!sample.scans.empty()) {
            const data::Chromatogram chromatogram = data::TotalIonChromatogram(file, s, -1);
            // Of equal maxima the first wins: intensities 5, 9, 9 give index 1, and that index
            // then picks the time, so both arrays must run in parallel.
            auto apex = std::max_element(chromatogram.intensities.begin(), chromatogram.intensities.end());
            if (apex != chromatogram.intensities.end()) {
                const size_t at = static_cast<size_t>(apex - chromatogram.intensities.begin());
                tic = {{"points", chromatogram.timesMinutes.size()},
                       {"max", *apex},
                       {"maxAt", chromatogram.timesMinutes[at]}};
            }
        }
        samples.push_back({{"number", sample.number},
                           {"name", sample.name},
                           {"scans", sample.scans.size()},
                           {"experiments", experiments},
                           {"channels", channels},
                           {"tic", tic}});
    }

    if (asJson) {
        // Text from the file and its path that is not UTF-8 has each invalid byte replaced by U+FFFD.
        out << json{{"file", file.Path()}, {"notes", file.Notes()}, {"samples", samples}}.dump(
                   2, ' ', false, json::error_handler_t::replace)
            << "\n";
        return;
    }
    // The file's own texts are shown escaped: a control character in them must not drive the terminal.
    out << util::ShownText(file.Name()) << "\n";
    for (size_t s = 0; s < samples.size(); ++s) {
        const json& sample = samples[s];
        // The experiment `run` shows unless told otherwise.
        int32_t shown = 0;
        // If no experiment can be chosen, `shown` stays 0 and the mark goes only to an experiment
        // numbered 0, if there is one.
        try {
            shown = run::ChooseExperiment(file.Samples()[s], {}).number;
        } catch (const std::invalid_argument&) {
        }
        out << "Sample " << sample["number"].get<int>() << " (" << util::ShownText(sample["name"].get<std::string>())
            << "), " << sample["scans"].get<size_t>() << " scans\n";
        for (const json& e : sample["experiments"]) {
            out << "  Experiment " << e["number"].get<int>() << ": "
                << util::ShownText(e["description"].get<std::string>()) << ", "
                << (e["centroid"].get<bool>() ? "centroid" : "profile");
            // Indexing a null through a const json throws, so the test must come first.
            if (!e["rt"].is_null())
                out << ", " << Number(e["rt"][0].get<double>()) << "-" << Number(e["rt"][1].get<double>()) << " min";
            if (!e["mz"].is_null())
                out << ", m/z " << Number(e["mz"][0].get<double>()) << "-" << Number(e["mz"][1].get<double>());
            if (e["number"].get<int32_t>() == shown) out << " (run's default)";
            out << "\n";
        }
        for (const json& c : sample["channels"]) {
            // Numbered as the preferences dialog takes it; the JSON keeps the 0-based index.
            out << "  Channel " << c["index"].get<size_t>() + 1 << ": " << util::ShownText(c["name"].get<std::string>())
                << ", " << c["points"].get<size_t>() << " points";
            if (!c["unit"].is_null()) out << " in " << util::ShownText(c["unit"].get<std::string>());
            if (!c["rt"].is_null())
                out << ", " << Number(c["rt"][0].get<double>()) << "-" << Number(c["rt"][1].get<double>()) << " min";
            out << "\n";
        }
        if (!sample["tic"].is_null())
            out << "  TIC: " << sample["tic"]["points"].get<size_t>() << " points, max "
                << Number(sample["tic"]["max"].get<double>()) << " at " << Number(sample["tic"]["maxAt"].get<double>())
                << " min\n";
    }
}

std::shared_ptr<const data::DataFile> OpenForInfo(const std::string& path, bool asJson, std::ostream& out) {
    try {
        return data::OpenDataFile(path);
    } catch (const data::DataError& e) {
        // Without JSON nothing is written here, and the caller has only the exception to report.
        if (asJson)
            out << json{{"file", path}, {"error", run::FaultJson(e.Fault())}}.dump(2, ' ', false,
                                                                                   json::error_handler_t::replace)
                << "\n";
        // Rethrows the same exception object, so the caller sees its original type and fault.
        throw;
    }
}

}  // namespace halvorin::cli
