/*
 * Settles which experiment a request means and words what the user should hear about it.
 * ChooseExperiment goes by the number first and searches by level and polarity only when the
 * number is 0; its notes travel in the result, while a search that finds nothing throws.
 * SelectionWarning is independent of it, but reads -1 in the same way, as all experiments, and
 * compares scan times with the selected minutes. Nothing is printed here: the texts go back to the
 * caller.
 */
#include "halvorin/run/ExperimentChoice.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "halvorin/render/AxisTicks.h"

namespace halvorin::run {

namespace {

// Used in the failed search's message: experiments 1 and 2 named "MS1 +" and "MS2 +" give
// "experiments 1 MS1 +, 2 MS2 +".
std::string KindsOf(const data::Sample& sample) {
    std::string text;
    for (const data::Experiment& e : sample.experiments)
        text += (text.empty() ? "" : ", ") + std::to_string(e.number) + " " + e.Name();
    return text.empty() ? "no experiments" : "experiments " + text;
}

std::string Minutes(double minutes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", minutes);
    return text;
}

}  // namespace

ExperimentChoice ChooseExperiment(const data::Sample& sample, const ExperimentRequest& request) {
    ExperimentChoice choice;
    const data::Experiment* chosen = nullptr;
    if (request.number == -1) {
        choice.number = -1;
        choice.name = "all experiments";
        return choice;
    }
    if (request.number != 0) {
        choice.number = request.number;
        // Numbers are positions counted from 1, so 3 means experiments[2]. With three experiments,
        // 5 or -2 leaves `chosen` null.
        if (request.number >= 1 && static_cast<size_t>(request.number) <= sample.experiments.size())
            chosen = &sample.experiments[static_cast<size_t>(request.number) - 1];
    } else {
        // A polarity given without a level means MS1 of that polarity.
        const int level = request.msLevel == 0 ? 1 : request.msLevel;
        for (const data::Experiment& e : sample.experiments)
            if (e.msLevel == level && (request.polarity == 0 || e.polarity == request.polarity)) {
                chosen = &e;
                break;
            }
        // The fallback needs both level and polarity left open: a request for '-' alone that
        // matches nothing throws below instead.
        if (!chosen && request.msLevel == 0 && request.polarity == 0 && !sample.experiments.empty()) {
            chosen = &sample.experiments.front();
            choice.number = chosen->number;
            choice.name = chosen->Name();
            choice.notes.push_back("note: sample " + std::to_string(sample.number) + " has no MS1 scans: experiment " +
                                   std::to_string(chosen->number) + " (" + chosen->Name() +
                                   ") is shown, and the base peaks are taken from its fragment spectra");
            // Returning here keeps the shared ending from adding a second note about the same
            // fragment spectra.
            return choice;
        }
        if (!chosen) {
            std::string wanted = "MS" + std::to_string(level);
            if (request.polarity) wanted += std::string(" ") + request.polarity;
            throw std::invalid_argument("sample " + std::to_string(sample.number) + " has no " + wanted +
                                        " experiment (it has " + KindsOf(sample) + ")");
        }
        choice.number = chosen->number;
    }
    // Null here means a number outside the sample's range: the result keeps that number, with an
    // empty name and no notes.
    if (!chosen) return choice;
    choice.name = chosen->Name();
    if (chosen->msLevel != 1)
        choice.notes.push_back("note: experiment " + std::to_string(chosen->number) + " holds " + chosen->Name() +
                               " scans: the base peaks are taken from fragment spectra");
    return choice;
}

std::optional<std::string> SelectionWarning(const data::Sample& sample, int32_t experiment,
                                            const objects::Selection& selection) {
    double low = 0, high = 0;
    bool any = false;
    for (const data::ScanInfo& scan : sample.scans) {
        if (experiment != -1 && scan.experiment != experiment) continue;
        const double minutes = scan.rtSeconds / 60;
        // Both ends count as inside: a scan at 300 s is 5 min and satisfies a selection of 5 to 6.
        // One hit settles the matter, so `low` and `high` cover all the scans only when none
        // matched.
        if (minutes >= selection.startMinutes && minutes <= selection.endMinutes) return std::nullopt;
        low = any ? std::min(low, minutes) : minutes;
        high = any ? std::max(high, minutes) : minutes;
        any = true;
    }
    if (!any) return std::nullopt;  // an experiment without scans is the host's to report
    const std::string range = render::ShortestNumber(selection.startMinutes) + "\u2013" +
                              render::ShortestNumber(selection.endMinutes) + " min";
    const std::string scans =
        experiment == -1 ? "the run's scans" : "the scans of experiment " + std::to_string(experiment);
    // With scans from 1 to 10 min, a selection of 12 to 15 lies outside, while 4.01 to 4.02 may
    // fall between two scans and merely holds none.
    const bool outside = selection.endMinutes < low || selection.startMinutes > high;
    return "warning: the selection " + range + (outside ? " lies outside the run: " : " holds no scan: ") + scans +
           " span " + Minutes(low) + "\u2013" + Minutes(high) + " min";
}

}  // namespace halvorin::run
