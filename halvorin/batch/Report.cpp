#include "halvorin/batch/Report.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "halvorin/render/PeaksExport.h"
#include "halvorin/util/XmlEscape.h"

namespace halvorin::batch {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Text for HTML content and double-quoted attribute values.
std::string HtmlEscaped(std::string_view text) {
    return util::XmlEscaped(text);
}

// Sorting by a header click: numbers as numbers, the rest as text; a second click reverses.
constexpr const char* SortScript = R"(
for (const table of document.querySelectorAll('table.sortable')) {
  table.querySelectorAll('th').forEach((th, column) => {
    th.addEventListener('click', () => {
      const body = table.tBodies[0];
      const up = th.dataset.order !== 'up';
      table.querySelectorAll('th').forEach(h => delete h.dataset.order);
      th.dataset.order = up ? 'up' : 'down';
      const key = row => row.cells[column].dataset.value ?? row.cells[column].textContent;
      const rows = Array.from(body.rows);
      rows.sort((a, b) => {
        const x = key(a), y = key(b), nx = parseFloat(x), ny = parseFloat(y);
        const c = (!isNaN(nx) && !isNaN(ny)) ? nx - ny : x.localeCompare(y);
        return up ? c : -c;
      });
      rows.forEach(r => body.appendChild(r));
    });
  });
}
)";

// In the raw string the backslashes of \25B2 and \25BC reach the browser, which draws an up and a
// down arrow. The data-order attribute they depend on is set by SortScript.
constexpr const char* Style = R"(
body { font-family: sans-serif; margin: 2em; color: #222; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; }
th { background: #f0f0f0; cursor: pointer; user-select: none; }
th[data-order=up]::after { content: " \25B2"; }
th[data-order=down]::after { content: " \25BC"; }
td.failed, td.interrupted { color: #a00; }
img { max-width: 100%; border: 1px solid #ddd; }
)";

std::string Shortest(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string PeaksTable(const std::vector<std::vector<std::string>>& peaks) {
    // The columns that differ between the row's peaks; the file and the selection stand in the summary.
    static const std::vector<std::string> skipped{"file", "sample", "experiment", "start_min", "end_min"};
    std::string html = "<table class=\"sortable\"><thead><tr>";
    std::vector<size_t> columns;
    const std::vector<std::string_view> names = render::PeakColumns();
    for (size_t c = 0; c < names.size(); ++c)
        if (std::find(skipped.begin(), skipped.end(), names[c]) == skipped.end()) columns.push_back(c);
    for (size_t c : columns) html += "<th>" + HtmlEscaped(names[c]) + "</th>";
    html += "</tr></thead><tbody>\n";
    for (const std::vector<std::string>& peak : peaks) {
        html += "<tr>";
        for (size_t c : columns) html += "<td>" + HtmlEscaped(c < peak.size() ? peak[c] : "") + "</td>";
        html += "</tr>\n";
    }
    return html + "</tbody></table>\n";
}

// A folder or file name as a relative link: every byte outside the unreserved set percent-encoded.
std::string UrlPath(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // A slash is kept because it parts folder from file. Other bytes become two hex digits: +
        // is 0x2B, so 2 and 11 give %2B.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string ReportHtml(const Plan& plan, const std::vector<RowOutcome>& outcomes) {
    size_t done = 0;
    for (const RowOutcome& o : outcomes) done += o.status == RowStatus::Done;
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Batch "
         << HtmlEscaped(fs::path(plan.manifest).filename().string()) << "</title>\n<style>" << Style
         << "</style>\n</head>\n<body>\n<h1>Batch " << HtmlEscaped(plan.manifest) << "</h1>\n<p>" << done << " of "
         << outcomes.size() << " rows done.</p>\n";
    html << "<h2>Summary</h2>\n<table class=\"sortable\" id=\"summary\"><thead><tr><th>label</th><th>file</th>"
            "<th>start_min</th><th>end_min</th><th>status</th><th>error</th><th>peaks</th><th>seconds</th>"
            "</tr></thead><tbody>\n";
    for (const RowOutcome& o : outcomes) {
        const std::string status = StatusName(o.status);
        html << "<tr><td><a href=\"#row-" << HtmlEscaped(o.row->label) << "\">" << HtmlEscaped(o.row->label)
             << "</a></td><td>" << HtmlEscaped(o.row->file) << "</td><td>" << HtmlEscaped(o.row->start) << "</td><td>"
             << HtmlEscaped(o.row->end) << "</td><td class=\"" << (status == "not run" ? "notrun" : status) << "\">"
             << HtmlEscaped(status) << "</td><td>" << HtmlEscaped(o.error) << "</td><td>" << o.peaks << "</td><td>"
             << (o.seconds ? Shortest(static_cast<double>(static_cast<long long>(*o.seconds * 100)) / 100) : "")
             << "</td></tr>\n";
    }
    html << "</tbody></table>\n";
    for (const RowOutcome& o : outcomes) {
        const fs::path dir = fs::path(plan.outDir) / o.row->label;
        html << "<div class=\"row\" id=\"row-" << HtmlEscaped(o.row->label) << "\">\n<h2>" << HtmlEscaped(o.row->label)
             << "</h2>\n<p>" << HtmlEscaped(o.row->file) << ", " << HtmlEscaped(o.row->start) << "–"
             << HtmlEscaped(o.row->end) << " min: " << HtmlEscaped(StatusName(o.status));
        if (!o.error.empty()) html << " (" << HtmlEscaped(o.error) << ")";
        html << "</p>\n";
        if (fs::exists(dir / "workspace.png"))
            html << "<img src=\"" << HtmlEscaped(UrlPath(o.row->label + "/workspace.png")) << "\" alt=\"workspace of "
                 << HtmlEscaped(o.row->label) << "\">\n";
        if (!o.peakRows.empty()) html << PeaksTable(o.peakRows);
        html << "</div>\n";
    }
    html << "<script>" << SortScript << "</script>\n</body>\n</html>\n";
    return html.str();
}

}  // namespace halvorin::batch
