/*
 * Holds the fixed table of exportable files and serves it as JSON, so both callers of the list and
 * the page see the same rows in the same order.
 */
#include "halvorin/view/ExportFormats.h"

#include <nlohmann/json.hpp>

namespace halvorin::view {

const std::vector<ExportFormat>& ExportFormatList() {
    // Built once, on the first call, so the returned reference stays valid. The name csv occurs
    // twice: only the file tells rows apart.
    static const std::vector<ExportFormat> formats = {
        {"png", "workspace.png", "image/png", "workspace as PNG"},
        {"svg", "workspace.svg", "image/svg+xml; charset=utf-8", "workspace as SVG"},
        {"csv", "traces.csv", "text/csv; charset=utf-8; header=present", "overlay traces as CSV"},
        {"csv", "peaks.csv", "text/csv; charset=utf-8; header=present", "peak table as CSV"},
        {"json", "result.json", JsonType, "record (result.json)"},
    };
    return formats;
}

Answer ExportFormats() {
    nlohmann::json list = nlohmann::json::array();
    for (const ExportFormat& f : ExportFormatList())
        list.push_back({{"name", f.name}, {"file", f.file}, {"mediaType", f.mediaType}, {"label", f.label}});
    return Answer::Json(list);
}

}  // namespace halvorin::view
