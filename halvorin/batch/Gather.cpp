#include "halvorin/batch/Gather.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "halvorin/batch/Report.h"
#include "halvorin/render/PeaksExport.h"
#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/CsvOutput.h"

namespace halvorin::batch {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<std::string> ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<json> ReadJson(const fs::path& path) {
    std::optional<std::string> text = ReadText(path);
    if (!text) return std::nullopt;
    json doc = json::parse(*text, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

// The last line the run wrote to its standard error: its message.
std::string LastLine(const std::string& text) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        if (const size_t cr = line.rfind('\r'); cr != std::string::npos) line = line.substr(cr + 1);
        if (line.find_first_not_of(" \t") != std::string::npos) last = line;
    }
    return last;
}

// The manifest's minutes, checked when it was read.
double Minutes(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    return value;
}

// The record of a run that ended before it could write one.
json FailedRecord(const PlanRow& row, int exitCode, const std::string& message) {
    return {{"file", row.file},
            {"selections", json::array({json::array({Minutes(row.start), Minutes(row.end)})})},
            {"error", {{"number", nullptr}, {"description", message}}},
            {"exitCode", exitCode},
            {"endedQuietly", false},
            {"panes", json::array()},
            {"peaks", json::array()}};
}

std::string Cell(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string Number(double value) {
    std::ostringstream out;
    out.precision(3);
    out << std::fixed << value;
    return out.str();
}

}  // namespace

const char* StatusName(RowStatus status) {
    switch (status) {
        case RowStatus::Done: return "done";
        case RowStatus::Failed: return "failed";
        case RowStatus::Interrupted: return "interrupted";
        case RowStatus::EndedQuietly: return "no result";
        case RowStatus::NotRun: return "not run";
    }
    return "";
}

std::vector<RowOutcome> ReadOutcomes(const Plan& plan) {
    std::vector<RowOutcome> outcomes;
    for (const PlanRow& row : plan.rows) {
        RowOutcome outcome;
        outcome.row = &row;
        const fs::path dir = fs::path(plan.outDir) / row.label;
        const std::optional<json> record = ReadJson(dir / RowRecordName);
        if (!record) {
            outcomes.push_back(outcome);
            continue;
        }
        const int exitCode = record->value("exitCode", -1);
        if (record->contains("seconds") && (*record)["seconds"].is_number())
            outcome.seconds = (*record)["seconds"].get<double>();
        std::optional<json> result = ReadJson(dir / "result.json");
        if (!result && exitCode != 0) {
            const std::string message = LastLine(ReadText(dir / RowErrorsName).value_or(""));
            const std::string text = message.empty() ? "halvorin run exited with " + std::to_string(exitCode) : message;
            result = FailedRecord(row, exitCode, text);
            util::WriteFileAtomically((dir / "result.json").string(), result->dump(2) + "\n");
        }
        if (exitCode == 130) {
            outcome.status = RowStatus::Interrupted;
        } else if (!result) {
            outcome.status = RowStatus::Failed;
            outcome.error = "the run wrote no result.json";
        } else if (!(*result)["error"].is_null()) {
            outcome.status = RowStatus::Failed;
            const json& error = (*result)["error"];
            const std::string description = error.value("description", "");
            outcome.error = error["number"].is_number()
                                ? "error " + std::to_string(error["number"].get<long long>()) + ": " + description
                                : description;
        } else if (exitCode != 0) {
            outcome.status = RowStatus::Failed;
            outcome.error = LastLine(ReadText(dir / RowErrorsName).value_or(""));
        } else if (result->value("endedQuietly", false)) {
            outcome.status = RowStatus::EndedQuietly;
        } else {
            outcome.status = RowStatus::Done;
        }
        if (result && (*result)["peaks"].is_array()) outcome.peaks = (*result)["peaks"].size();
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

void WriteBatchFiles(const Plan& plan, const std::vector<RowOutcome>& outcomes) {
    const fs::path dir(plan.outDir);
    {
        util::AtomicFile file((dir / "summary.tsv").string());
        std::ostream& summary = file.Stream();
        summary << "label\tfile\tstart_min\tend_min\tstatus\terror\tpeaks\tseconds\n";
        for (const RowOutcome& o : outcomes)
            summary << Cell(o.row->label) << '\t' << Cell(o.row->file) << '\t' << o.row->start << '\t' << o.row->end
                    << '\t' << StatusName(o.status) << '\t' << Cell(o.error) << '\t' << o.peaks << '\t'
                    << (o.seconds ? Number(*o.seconds) : "") << '\n';
        file.Commit();
    }
    {
        // Every done row's peaks.csv, each line behind the row's label.
        util::AtomicFile file((dir / "peaks.csv").string());
        util::CsvOutput peaks(file.Stream());
        peaks.Append("label");
        for (std::string_view column : render::PeakColumns()) {
            peaks.Append(',');
            peaks.Append(column);
        }
        peaks.Append('\n');
        for (const RowOutcome& o : outcomes) {
            if (o.status != RowStatus::Done) continue;
            const std::optional<std::string> text = ReadText(dir / o.row->label / "peaks.csv");
            if (!text) continue;
            std::istringstream lines(*text);
            std::string line;
            if (!std::getline(lines, line)) continue;  // the run's own header
            while (std::getline(lines, line)) {
                if (line.empty()) continue;
                peaks.Cell(o.row->label);
                peaks.Append(',');
                peaks.Append(line);
                peaks.Append('\n');
            }
        }
        file.Commit();
    }
    util::WriteFileAtomically((dir / "report.html").string(), ReportHtml(plan, outcomes));
}

bool Gather(const Plan& plan) {
    const std::vector<RowOutcome> outcomes = ReadOutcomes(plan);
    WriteBatchFiles(plan, outcomes);
    for (const RowOutcome& o : outcomes)
        if (o.status != RowStatus::Done) return false;
    return true;
}

}  // namespace halvorin::batch
