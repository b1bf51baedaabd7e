#pragma once
// The user's own XIC in the viewer: the request read from the page's JSON (masses as `halvorin xic --mz`
// reads them, a tolerance in amu or ppm, the experiment kind, sum or max, files of the viewer's catalog), and
// the host pane that shows its answer, one trace per mass and file. The extraction itself runs elsewhere
// (xic::RunXicQuery, off the session's thread); only building the pane touches host objects.
#include <nlohmann/json.hpp>
#include <optional>

#include "halvorin/objects/ApplicationObject.h"
#include "halvorin/view/Answer.h"
#include "halvorin/view/FileCatalog.h"
#include "halvorin/xic/XicRequest.h"

namespace halvorin::view {

// The query the body asks for: {"masses": "327.6, 360.15", "tolerance": 10 or "10", "unit": "amu"|"ppm",
// "msLevel": 1, "polarity": "+"|"-"|"", "aggregation": "sum"|"max", "files": [PATH, ...]}; with "chromatogram":
// "tic" or "bpc" the whole scans' sum or highest point instead, and no masses read. Empty, with
// `refusal` set, when a value is wrong (400 saying which and why) or a file is outside the catalog (403).
std::optional<xic::XicQuery> XicQueryFrom(const nlohmann::json& body, const FileCatalog& catalog, Answer& refusal);

// What the page learns of each file: {"file", "experimentName", "error", "notes", "traces": [{"mass",
// "window"}]}, in the query's order.
nlohmann::json XicFilesJson(const xic::XicAnswer& answer);

// Appends a pane of the answer's traces to the workspace, made active: per file that has traces, one trace a
// mass, titled "MASS from FILE" ("TIC from FILE", "BPC from FILE"). Returns what the page needs beyond the record
// to colour and name them: {"chromatogram": "xic"|"tic"|"bpc", "tolerance": {"value", "unit"}, "aggregation",
// "msLevel", "polarity", "masses", "traces": [{"mass", "file", "window"}], "files": XicFilesJson}.
nlohmann::json AppendXicPane(objects::WorkspaceObject& workspace, const xic::XicQuery& query,
                             const xic::XicAnswer& answer);

// "±10 ppm, sum", the overlay's description.
std::string XicAbout(const xic::XicQuery& query);

}  // namespace halvorin::view
