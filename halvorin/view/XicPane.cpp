/*
 * Turns a request's JSON into a checked XicQuery, and an extraction's answer into a pane and the
 * JSON that describes it. The helpers that read single values report a wrong one by throwing
 * std::invalid_argument, which XicQueryFrom turns into a 400 refusal, so its callers see a query
 * or a refusal for such errors. The same query is later passed to AppendXicPane with the answer,
 * because the titles and the returned description depend on both. A whole-scan chromatogram has no
 * kind of its own in the query: it is the wholeScan flag together with the aggregation.
 */
#include "halvorin/view/XicPane.h"

#include <set>

#include "halvorin/data/DataFile.h"
#include "halvorin/objects/ChromatogramDataObject.h"
#include "halvorin/render/AxisTicks.h"

namespace halvorin::view {

using nlohmann::json;

namespace {

// A number typed in the page arrives as its text, as the user typed it; a script may send a number.
double Tolerance(const json& value) {
    if (value.is_string()) return xic::ParseTypedPositive("tolerance", value.get<std::string>());
    if (!value.is_number()) throw std::invalid_argument("'tolerance' must be a number");
    return value.get<double>();  // CheckQuery says when it is not positive
}

const char* UnitName(xic::ToleranceUnit unit) {
    return unit == xic::ToleranceUnit::Ppm ? "ppm" : "amu";
}

const char* AggregationName(xic::Aggregation aggregation) {
    return aggregation == xic::Aggregation::Max ? "max" : "sum";
}

// A missing key and a null both give the fallback, but an empty text is returned as it is: a null
// "unit" means amu, while "" is refused by the caller's check.
std::string Text(const json& body, const char* key, const std::string& fallback) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return fallback;
    if (!it->is_string()) throw std::invalid_argument(std::string("'") + key + "' must be a text");
    return it->get<std::string>();
}

void MassesFrom(const json& body, xic::XicQuery& query);

// "tic" or "bpc": the whole scans' sum or highest point; else the masses' XICs.
std::string ChromatogramOf(const json& body) {
    const std::string kind = Text(body, "chromatogram", "xic");
    if (kind != "xic" && kind != "tic" && kind != "bpc")
        throw std::invalid_argument("'chromatogram' is xic, tic or bpc, not '" + kind + "'");
    return kind;
}

std::string TitleOf(const xic::XicQuery& query, const xic::XicTrace& trace) {
    if (!query.wholeScan) return render::ShortestNumber(trace.massAmu);
    return query.aggregation == xic::Aggregation::Max ? "BPC" : "TIC";
}

xic::XicQuery QueryFrom(const json& body) {
    xic::XicQuery query;
    // "bpc" becomes wholeScan with Max and "tic" wholeScan with Sum. MassesFrom is skipped for
    // both, so a tolerance, unit or aggregation sent along is ignored, even a malformed one.
    if (const std::string kind = ChromatogramOf(body); kind != "xic") {
        query.wholeScan = true;
        query.aggregation = kind == "bpc" ? xic::Aggregation::Max : xic::Aggregation::Sum;
    } else {
        MassesFrom(body, query);
    }
    const std::string polarity = Text(body, "polarity", "");
    if (polarity != "" && polarity != "+" && polarity != "-")
        throw std::invalid_argument("'polarity' is +, - or empty for either, not '" + polarity + "'");
    // The check above leaves at most one character here; 0 stands for either polarity, and
    // AppendXicPane writes it back as an empty text.
    query.polarity = polarity.empty() ? 0 : polarity[0];
    if (const auto level = body.find("msLevel"); level != body.end() && !level->is_null()) {
        // The range is tested in 64 bits before the cast to int: 4294967297 is refused here, where
        // narrowing it first could have given 1. The accepted levels are 1 to 100, and a number
        // written as 2.0 is refused because JSON holds it as a float.
        if (!level->is_number_integer() || level->get<int64_t>() < 1 || level->get<int64_t>() > 100)
            throw std::invalid_argument("'msLevel' must be a whole number from 1");
        query.msLevel = static_cast<int>(level->get<int64_t>());
    }
    return query;
}

// The masses, the tolerance and the aggregation of an XIC.
void MassesFrom(const json& body, xic::XicQuery& query) {
    const auto masses = body.find("masses");
    // The list must be a text, even for a single mass: a JSON number is refused. A blank one is
    // caught here so that the user gets the message with an example.
    if (masses == body.end() || !masses->is_string() ||
        masses->get<std::string>().find_first_not_of(" \t") == std::string::npos)
        throw std::invalid_argument("'masses' must list one or more masses, such as \"327.6, 360.15\"");
    query.massesAmu = xic::ParseMassList(masses->get<std::string>(), "mass");
    const std::string unit = Text(body, "unit", "amu");
    if (unit != "amu" && unit != "ppm") throw std::invalid_argument("'unit' is amu or ppm, not '" + unit + "'");
    query.tolerance.unit = unit == "ppm" ? xic::ToleranceUnit::Ppm : xic::ToleranceUnit::Amu;
    // Without the key the query keeps its default tolerance. A null is not taken as missing,
    // unlike in Text: Tolerance refuses it.
    if (const auto t = body.find("tolerance"); t != body.end()) query.tolerance.value = Tolerance(*t);
    const std::string aggregation = Text(body, "aggregation", "sum");
    if (aggregation != "sum" && aggregation != "max")
        throw std::invalid_argument("'aggregation' is sum or max, not '" + aggregation + "'");
    query.aggregation = aggregation == "max" ? xic::Aggregation::Max : xic::Aggregation::Sum;
}

}  // namespace

// The values are read first, then the files, and CheckQuery comes last because it judges the
// complete query. The first problem found decides the refusal, and one bad file refuses the whole
// request.
std::optional<xic::XicQuery> XicQueryFrom(const json& body, const FileCatalog& catalog, Answer& refusal) {
    xic::XicQuery query;
    try {
        query = QueryFrom(body);
    } catch (const std::invalid_argument& e) {
        refusal = Answer::Error(400, e.what());
        return std::nullopt;
    }
    const auto files = body.find("files");
    if (files == body.end() || !files->is_array() || files->empty()) {
        refusal = Answer::Error(400, "'files' must list the data files to extract from");
        return std::nullopt;
    }
    // Holds resolved paths rather than the texts sent, so two spellings that resolve to the same
    // path count once. The order of first mention is kept: a, b, a gives a, b.
    std::set<std::string> seen;
    for (const json& file : *files) {
        if (!file.is_string()) {
            refusal = Answer::Error(400, "'files' must hold the paths of data files");
            return std::nullopt;
        }
        // The query takes the path that the catalog returns, not the one in the request, so no
        // path enters it without passing Resolve.
        const std::optional<std::string> path = catalog.Resolve(file.get<std::string>());
        if (!path) {
            refusal = Answer::Error(403, "'" + file.get<std::string>() +
                                             "' is not one of the files given to the viewer, nor inside its folders");
            return std::nullopt;
        }
        // A file named twice would only draw its traces twice over.
        if (seen.insert(*path).second) query.files.push_back(*path);
    }
    try {
        // This is where a tolerance sent as a JSON number, such as -1, is refused, since Tolerance
        // passes numbers through unchecked.
        xic::CheckQuery(query);
    } catch (const std::invalid_argument& e) {
        refusal = Answer::Error(400, e.what());
        return std::nullopt;
    }
    return query;
}

// A file that has an error keeps its entry, with the error's text and whatever traces it has;
// "error" is null when there is none.
json XicFilesJson(const xic::XicAnswer& answer) {
    json files = json::array();
    for (const xic::FileXics& file : answer.files) {
        json traces = json::array();
        for (const xic::XicTrace& t : file.traces)
            traces.push_back({{"mass", t.massAmu}, {"window", {t.window.startMz, t.window.endMz}}});
        files.push_back({{"file", file.file},
                         {"experimentName", file.experimentName},
                         {"error", file.error.empty() ? json(nullptr) : json(file.error)},
                         {"notes", file.notes},
                         {"traces", std::move(traces)}});
    }
    return files;
}

// The pane is filled before it joins the workspace, so an exception while a trace is built leaves
// the workspace as it was. Files without traces add nothing to the pane but still appear under
// "files".
json AppendXicPane(objects::WorkspaceObject& workspace, const xic::XicQuery& query, const xic::XicAnswer& answer) {
    auto pane = platform::MakeObject<objects::PaneObject>();
    json traces = json::array();
    for (const xic::FileXics& file : answer.files)
        for (const xic::XicTrace& t : file.traces) {
            const std::string title = TitleOf(query, t) + " from " + data::FileName(file.file);
            // The scans' times stay shared by the file's traces, as the engine gave them.
            auto data = platform::MakeObject<objects::ChromatogramDataObject>(
                objects::SeriesPoints::Checked(t.timesMinutes, *t.intensities, title),
                objects::SeriesOrigin{objects::SeriesKind::Extracted, title,
                                      objects::MassRangeAmu{t.window.startMz, t.window.endMz}});
            platform::Ref<objects::TraceObject> trace = pane->AppendTrace(data);
            trace->SetTitleText(title);
            trace->SetTraceMode(1);
            // Added in step with AppendTrace, so the entries follow the order in which the traces
            // were appended: two files with two traces each give both of the first file's, then
            // both of the second's.
            traces.push_back(
                {{"mass", t.massAmu}, {"file", file.file}, {"window", {t.window.startMz, t.window.endMz}}});
        }
    workspace.AppendPane(pane);
    // Reverses the mapping in QueryFrom: wholeScan is tested first, because Max without it is an
    // ordinary XIC of highest points.
    const char* kind = !query.wholeScan ? "xic" : query.aggregation == xic::Aggregation::Max ? "bpc" : "tic";
    // The tolerance and masses are written for a whole-scan query too, where QueryFrom has left
    // them at their defaults; "chromatogram" tells the reader whether they apply.
    return {{"chromatogram", kind},
            {"tolerance", {{"value", query.tolerance.value}, {"unit", UnitName(query.tolerance.unit)}}},
            {"aggregation", AggregationName(query.aggregation)},
            {"msLevel", query.msLevel},
            {"polarity", query.polarity ? std::string(1, query.polarity) : std::string()},
            {"masses", query.massesAmu},
            {"traces", std::move(traces)},
            {"files", XicFilesJson(answer)}};
}

std::string XicAbout(const xic::XicQuery& query) {
    // A whole-scan query returns before the tolerance is read, as it took no part in the
    // extraction.
    if (query.wholeScan) return query.aggregation == xic::Aggregation::Max ? "base peak per scan" : "sum per scan";
    return "\u00b1" + render::ShortestNumber(query.tolerance.value) + " " + UnitName(query.tolerance.unit) + ", " +
           AggregationName(query.aggregation);
}

}  // namespace halvorin::view
