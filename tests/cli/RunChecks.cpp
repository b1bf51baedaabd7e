/*
 * Checks a finished run's files by recomputing what they should hold from the run's own record.
 * `CheckOverlay` reads the overlay pane, works out which traces deserve a label and fills a
 * summary that callers compare with outside values. `CheckCsv` holds the table against the same
 * pane, with `ReadCsv` splitting the cells and `ParseDouble` reading the numbers. Checks that
 * later lines depend on are fatal, but a fatal failure leaves only the function it occurs in, so a
 * caller that goes on to use the summary must test for it.
 */
#include "RunChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>

#include "Program.h"

namespace cli_test {

using nlohmann::json;

namespace {

// `found` tells a trace with no point inside the selection from one whose highest point is 0.
struct Apex {
    double x = 0;
    double y = 0;
    bool found = false;
};

// Both ends of the selection count as inside. On equal maxima the first point wins, because only a
// strictly higher one replaces it.
Apex ApexInside(const json& points, double start, double end) {
    Apex apex;
    for (const json& p : points) {
        const double x = p[0].get<double>(), y = p[1].get<double>();
        if (x < start || x > end) continue;
        // Testing `found` first lets the first point inside be taken whatever its height, even at
        // or below the initial 0.
        if (!apex.found || y > apex.y) apex = {x, y, true};
    }
    return apex;
}

// Needs four bytes from `at` on, which the caller must have checked. The cast to unsigned char
// stops bytes from 0x80 up from being sign-extended over the higher ones. Bytes 0, 0, 6, 64 give 6
// * 256 + 64 = 1600.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// `from_chars` ignores the locale and skips no leading blanks. The end is compared as well, so
// "1.5x" or an empty cell throws instead of giving a partial number.
double ParseDouble(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("not a number: '" + std::string(text) + "'");
    return value;
}

}  // namespace

json ReadJson(const std::filesystem::path& path) {
    return json::parse(ReadFile(path));
}

// Two passes over the XIC traces: the first checks titles and collects centres and apexes, the
// second checks labels. They can't be merged, because the label threshold depends on the highest
// apex of all traces.
void CheckOverlay(const json& result, const OverlayExpectation& expected, OverlaySummary& summary) {
    ASSERT_TRUE(result["error"].is_null()) << result["error"].dump();
    const json& panes = result["panes"];
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_FALSE(panes[0]["active"].get<bool>());
    ASSERT_TRUE(panes[1]["active"].get<bool>()) << "the overlay pane is not the active one";

    const std::string sourceTitle = panes[0]["traces"].at(0)["title"];
    const size_t from = sourceTitle.find("from");
    ASSERT_NE(from, std::string::npos) << sourceTitle;
    // The tail of the source title, from "from" on. Each XIC title must end in exactly this text,
    // which ties the overlay to the trace it was made from.
    const std::string origin = sourceTitle.substr(from);

    const json& overlay = panes[1];
    const json& traces = overlay["traces"];
    // With no traces and an analog trace expected this subtraction wraps around, so the count may
    // be used only after the size check that follows.
    const size_t xicCount = traces.size() - (expected.adcTrace ? 1 : 0);
    ASSERT_GE(traces.size(), expected.adcTrace ? 2u : 1u);

    // Groups 1 and 2 are the mass ends with exactly two decimals, group 3 the origin.
    // `regex_match` demands the whole title, so extra text before or after fails.
    const std::regex titlePattern(R"(XIC (-?\d+\.\d\d) to (-?\d+\.\d\d) amu (from .*))");
    std::vector<Apex> apexes;
    // Clears whatever the caller's summary held; otherwise centres and the label count would add
    // up over several calls.
    summary = {};
    for (size_t i = 0; i < xicCount; ++i) {
        const std::string title = traces[i]["title"];
        std::smatch m;
        ASSERT_TRUE(std::regex_match(title, m, titlePattern)) << "trace " << i + 1 << ": '" << title << "'";
        EXPECT_EQ(m[3].str(), origin) << "trace " << i + 1;
        EXPECT_EQ(traces[i]["mode"].get<int>(), 1) << "trace " << i + 1;
        const double start = ParseDouble(m[1].str()), end = ParseDouble(m[2].str());
        // Both ends are rounded to hundredths on their own.
        EXPECT_NEAR(end - start, expected.massTol, 0.0101) << title;
        const double centre = (start + end) / 2;
        if (!summary.centreMasses.empty()) {
            EXPECT_GT(centre, summary.centreMasses.back()) << "the traces are not in ascending mass: " << title;
        }
        summary.centreMasses.push_back(centre);
        // Stored even when no point was found, so that index i means the same trace in `apexes`,
        // `centreMasses` and `traces`.
        apexes.push_back(ApexInside(traces[i]["points"], expected.selStartMinutes, expected.selEndMinutes));
        if (apexes.back().found) summary.maxApex = std::max(summary.maxApex, apexes.back().y);
    }

    ASSERT_TRUE(overlay["axis"].is_array()) << "the overlay pane's axis was not set";
    EXPECT_DOUBLE_EQ(overlay["axis"][0].get<double>(), expected.selStartMinutes);
    EXPECT_DOUBLE_EQ(overlay["axis"][1].get<double>(), expected.selEndMinutes);

    // Which traces must carry a label, recomputed from the points themselves.
    std::vector<json> labels = overlay["labels"].get<std::vector<json>>();
    for (const json& label : labels) {
        EXPECT_EQ(label["trace"].get<int>(), 1) << "a label outside trace 1's list: " << label.dump();
        EXPECT_EQ(label["style"].get<int>(), 1) << label.dump();
    }
    // For a highest apex of 98271 this is 4913.55. A trace exactly at the threshold gets no label,
    // hence the strict comparison below.
    const double threshold = 0.05 * summary.maxApex;
    for (size_t i = 0; i < xicCount; ++i) {
        if (!apexes[i].found || !(apexes[i].y > threshold)) continue;
        ++summary.labelled;
        // Used only in the failure message; the match itself compares numbers.
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", summary.centreMasses[i]);
        // The centre is known to ±0.005 from the rounded title, so the label's tenth may differ at a boundary.
        auto match = std::find_if(labels.begin(), labels.end(), [&](const json& label) {
            // The height must be the very same double, so the factor is applied here in the same
            // form. The mass may differ by 0.005 from the title, 0.05 from the label's rounding to
            // tenths, and a little slack: for 276.0414 the title gives 276.04 and the label 276.0,
            // which is 0.04 apart.
            return label["y"].get<double>() == 1.05 * apexes[i].y &&
                   std::fabs(ParseDouble(label["text"].get<std::string>()) - summary.centreMasses[i]) <= 0.0551;
        });
        ASSERT_NE(match, labels.end()) << "no label near " << text << " at 1.05 x " << apexes[i].y << " for trace "
                                       << i + 1 << ": " << overlay["labels"].dump();
        const double labelX = (*match)["x"].get<double>();
        EXPECT_TRUE(labelX >= expected.selStartMinutes && labelX <= expected.selEndMinutes) << match->dump();
        // On equal maxima any of them is the apex.
        bool onTrace = false;
        for (const json& p : traces[i]["points"])
            onTrace |= p[0].get<double>() == labelX && p[1].get<double>() == apexes[i].y;
        EXPECT_TRUE(onTrace) << "label x is not at the apex of trace " << i + 1 << ": " << match->dump();
        // A matched label is used up, so it can't serve two traces, and whatever remains after the
        // loop has no trace to justify it. `match` is invalid from here on.
        labels.erase(match);
    }
    EXPECT_TRUE(labels.empty()) << "labels for traces at or below 5% of the highest apex: " << json(labels).dump();

    if (expected.adcTrace) {
        const json& adc = traces.back();
        EXPECT_TRUE(adc["title"].get<std::string>().find("XIC") != 0) << adc["title"];
        // Starting from the infinities makes both comparisons below fail when no analog point lies
        // inside the selection.
        double low = INFINITY, high = -INFINITY;
        for (const json& p : adc["points"]) {
            const double x = p[0].get<double>();
            if (x < expected.selStartMinutes || x > expected.selEndMinutes) continue;
            low = std::min(low, p[1].get<double>());
            high = std::max(high, p[1].get<double>());
        }
        // The limit scales with the apex, since rescaling leaves rounding errors in proportion to
        // it: about 0.00012 for 119709.
        EXPECT_NEAR(low, 0, 1e-9 * summary.maxApex) << "the analog trace's minimum inside the selection";
        EXPECT_NEAR(high, summary.maxApex, 1e-9 * summary.maxApex) << "the analog trace's maximum inside the selection";
    }
}

// Other kinds of entry between the first and the last are passed over; only the updates are
// checked in order.
void CheckProgress(const json& result) {
    const json& progress = result["progress"];
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front()["kind"], "show");
    EXPECT_EQ(progress.front()["message"], "Getting base peak masses");
    EXPECT_EQ(progress.back()["kind"], "close");
    // The updates: base peaks rising to 50, then exactly the two later stages.
    std::vector<json> updates;
    for (const json& e : progress)
        if (e["kind"] == "update") updates.push_back(e);
    // One base peak update at least, plus the two later stages. This keeps the subtraction below
    // from reaching zero, so `updates[0]` belongs to the base peaks.
    ASSERT_GE(updates.size(), 3u);
    const size_t basePeakUpdates = updates.size() - 2;
    double last = 0;
    for (size_t i = 0; i < basePeakUpdates; ++i) {
        EXPECT_EQ(updates[i]["message"], "Getting base peak masses") << updates[i].dump();
        const double percent = updates[i]["percent"].get<double>();
        EXPECT_GE(percent, last) << updates[i].dump();
        last = percent;
    }
    EXPECT_DOUBLE_EQ(updates[0]["percent"].get<double>(), 0);
    // A single base peak update is the one at 0, which can't also be the one at 50.
    if (basePeakUpdates > 1) {
        EXPECT_DOUBLE_EQ(last, 50);
    }
    EXPECT_EQ(updates[basePeakUpdates]["message"], "Getting XIC data");
    EXPECT_DOUBLE_EQ(updates[basePeakUpdates]["percent"].get<double>(), 50);
    EXPECT_EQ(updates[basePeakUpdates + 1]["message"], "Labelling XIC traces");
    EXPECT_DOUBLE_EQ(updates[basePeakUpdates + 1]["percent"].get<double>(), 80);
}

// The 33 bytes are the 8 of the signature and the 25 of the IHDR chunk: length 4, type 4, data 13,
// checksum 4. Width and height open the data, at offsets 16 and 20.
void CheckPng(const std::filesystem::path& path, int widthPx, int heightPx) {
    const std::string png = ReadFile(path);
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(BigEndian32(png, 8), 13u);  // the IHDR chunk's length
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian32(png, 16), static_cast<uint32_t>(widthPx));
    EXPECT_EQ(BigEndian32(png, 20), static_cast<uint32_t>(heightPx));
    // The closing chunk carries no data, so it is length, type and checksum of 4 bytes each, and
    // its type starts 8 bytes before the end.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND") << "the image is cut short";
}

void CheckSvg(const std::filesystem::path& path) {
    // Trailing white space is dropped first, so a final line end doesn't hide the closing tag.
    std::string svg = ReadFile(path);
    while (!svg.empty() && std::isspace(static_cast<unsigned char>(svg.back()))) svg.pop_back();
    EXPECT_TRUE(svg.rfind("<?xml", 0) == 0 || svg.rfind("<svg", 0) == 0) << svg.substr(0, 80);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    ASSERT_GE(svg.size(), 6u);
    EXPECT_EQ(svg.substr(svg.size() - 6), "</svg>");
}

// Reads one character at a time, with `quoted` deciding whether commas and line ends separate
// cells or belong to them. The line "a ""b"", c",5 gives the two cells a "b", c and 5.
std::vector<std::vector<std::string>> ReadCsv(const std::filesystem::path& path) {
    const std::string text = ReadFile(path);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote stands for one; the extra step skips its second half, which would
            // otherwise close the cell.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n') {
            // The last cell is stored even when empty, so a row that ends in two commas still has
            // its full six cells, as `CheckCsv` requires.
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            cell += c;
        }
    }
    if (!cell.empty() || !row.empty()) throw std::runtime_error(path.string() + ": the last row has no line end");
    return rows;
}

double CsvNumber(const std::string& cell) {
    return ParseDouble(cell);
}

// Walks the pane's traces and points in order, with one row counter running through all of them,
// so a missing, extra or swapped row shows up.
void CheckCsv(const std::filesystem::path& path, const json& overlayPane, const json& peaks) {
    const std::vector<std::vector<std::string>> rows = ReadCsv(path);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"trace", "title", "x", "y", "mz_start", "mz_end"}));
    // The XIC ranges, by trace position, from the record's peak table.
    std::map<size_t, std::pair<double, double>> ranges;
    // Keyed by the trace's position counted from 1, hence the lookups with t + 1 below.
    for (const json& peak : peaks)
        ranges[peak["trace"].get<size_t>()] = {peak["mz_start"].get<double>(), peak["mz_end"].get<double>()};
    // Starts past the header and is not reset between traces.
    size_t row = 1;
    const json& traces = overlayPane["traces"];
    for (size_t t = 0; t < traces.size(); ++t) {
        const json& points = traces[t]["points"];
        for (size_t p = 0; p < points.size(); ++p, ++row) {
            ASSERT_LT(row, rows.size()) << "traces.csv lacks rows";
            const std::vector<std::string>& cells = rows[row];
            ASSERT_EQ(cells.size(), 6u) << "row " << row;
            ASSERT_EQ(cells[0], std::to_string(t + 1)) << "row " << row;
            // The title once, on the trace's first row.
            ASSERT_EQ(cells[1], p == 0 ? traces[t]["title"].get<std::string>() : "") << "row " << row;
            // Exact equality: the table must write numbers with enough digits to read back as the
            // same double.
            ASSERT_EQ(CsvNumber(cells[2]), points[p][0].get<double>()) << "row " << row;
            ASSERT_EQ(CsvNumber(cells[3]), points[p][1].get<double>()) << "row " << row;
            // `count` is asked first because `[]` on the map would insert an empty range for a
            // trace that has none.
            if (ranges.count(t + 1)) {
                ASSERT_EQ(CsvNumber(cells[4]), ranges[t + 1].first) << "row " << row;
                ASSERT_EQ(CsvNumber(cells[5]), ranges[t + 1].second) << "row " << row;
            } else {
                ASSERT_EQ(cells[4] + cells[5], "") << "a trace that is no XIC has no range, row " << row;
            }
        }
    }
    EXPECT_EQ(row, rows.size()) << "traces.csv has more rows than points";
}

}  // namespace cli_test
