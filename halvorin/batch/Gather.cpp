/*
 * Turns a batch plan and the rows' folders into the batch's results. Gather collects an outcome
 * for each row, writes the summary, the joined peak table and the report from those outcomes, and
 * says whether the whole batch is done. For one row, a refusal is looked at first, then row.json,
 * then the head of result.json, and peaks.csv only when the run succeeded. Faults in a row's files
 * travel as RowFileError up to ReadOutcomes, which makes them that row's failure, so the other
 * rows are still gathered.
 */
#include "halvorin/batch/Gather.h"

#include <charconv>
#include <filesystem>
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

// The record names its error and how it ended in its first fields; panes and peaks follow, and may be
// gigabytes.
constexpr size_t RecordHeadBytes = 4 << 20;
// ReadRowRecord refuses a row.json longer than this instead of parsing its start.
constexpr size_t RowRecordBytes = 1 << 20;
// Only the last line is wanted, so the end of stderr.txt is enough. A line cut in half where this
// tail begins matters only if no other line with text follows it.
constexpr size_t ErrorsTailBytes = 64 << 10;
// One row per XIC: far more than any run writes.
constexpr size_t PeaksBytes = 256 << 20;

// The shift divides by 1048576 and drops the remainder, so PeaksBytes comes out as "256 MB".
std::string MegabytesOf(size_t bytes) {
    return std::to_string(bytes >> 20) + " MB";
}

// Finds the record's top-level "error" and "endedQuietly" and stops there.
class HeadReader : public json::json_sax_t {
public:
    RecordHead head;
    std::string problem;
    // True once both fields are known and no nested value is open; depth_ counts the open objects
    // and arrays, so 1 means directly inside the record. Scalar and end_object return the
    // negation, and a false return makes the parser stop, which is how the long lists after the
    // head go unread.
    bool Done() const { return haveError_ && haveEnded_ && depth_ == 1; }

    // Plain values of every type end up in Scalar, which judges them by depth and key.
    bool null() override { return Scalar(json()); }
    bool boolean(bool value) override { return Scalar(json(value)); }
    bool number_integer(number_integer_t value) override { return Scalar(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Scalar(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return Scalar(json(value)); }
    bool string(string_t& value) override { return Scalar(json(value)); }
    bool binary(binary_t&) override { return Scalar(json()); }
    // The key is compared before depth_ grows: an object is the record's error only when it opens
    // at depth 1 under 'error'. Its own fields then lie at depth 2.
    bool start_object(std::size_t) override {
        if (depth_ == 0) sawObject_ = true;
        if (depth_ == 1 && key_ == "error") inError_ = true;
        ++depth_;
        return true;
    }
    // The error's text is put together when the object closes, because number and description may
    // come in either order. Number 17 with the description "no scans" gives "error 17: no scans";
    // without a number the description stands alone.
    bool end_object() override {
        --depth_;
        if (depth_ == 1 && inError_) {
            inError_ = false;
            haveError_ = true;
            if (!description_) return Fail("its 'error' has no 'description'");
            head.error = number_ ? "error " + std::to_string(*number_) + ": " + *description_ : *description_;
        }
        return !Done();
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return Fail("it is not an object");
        // Scalar would not notice a list here, since its elements lie at depth 2 and these keys
        // are matched at depth 1.
        if (depth_ == 1 && (key_ == "error" || key_ == "endedQuietly")) return Fail("its '" + key_ + "' is a list");
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    // Keys nested deeper are ignored, so a 'description' inside an object within the error does
    // not replace the error's own.
    bool key(string_t& name) override {
        if (depth_ == 1) key_ = name;
        if (depth_ == 2 && inError_) errorKey_ = name;
        return true;
    }
    // The position lets ParseRecordHead tell a text that ran out from a damaged one; it stays 0
    // when no syntax error was met.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        position_ = position;
        return false;
    }
    size_t ErrorPosition() const { return position_; }

private:
    bool Fail(std::string why) {
        problem = std::move(why);
        return false;
    }
    // Returns false to end the parse, either because a value is of the wrong kind or because both
    // fields are now known. Values under other keys change nothing.
    bool Scalar(const json& value) {
        if (depth_ == 0) return Fail("it is not an object");
        if (depth_ == 1 && key_ == "endedQuietly") {
            if (!value.is_boolean()) return Fail("its 'endedQuietly' is not true or false");
            head.endedQuietly = value.get<bool>();
            haveEnded_ = true;
        } else if (depth_ == 1 && key_ == "error") {
            if (!value.is_null()) return Fail("its 'error' is neither null nor an object");
            haveError_ = true;
        } else if (depth_ == 2 && inError_ && errorKey_ == "number") {
            // A null number leaves number_ empty; FailedRecord writes its errors that way.
            if (value.is_number_integer())
                number_ = value.get<long long>();
            else if (!value.is_null())
                return Fail("its error's 'number' is not a whole number");
        } else if (depth_ == 2 && inError_ && errorKey_ == "description") {
            if (!value.is_string()) return Fail("its error's 'description' is not text");
            description_ = value.get<std::string>();
        }
        return !Done();
    }

    // Where the parse stands: key_ holds the latest key of the record itself and errorKey_ that of
    // its error object, so no stack of keys is needed.
    int depth_ = 0;
    bool sawObject_ = false;
    std::string key_, errorKey_;
    bool inError_ = false, haveError_ = false, haveEnded_ = false;
    std::optional<long long> number_;
    std::optional<std::string> description_;
    size_t position_ = 0;
};

// The last line the run wrote to its standard error: its message.
std::string LastLine(const std::string& text) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        // Progress output rewrites its line with carriage returns, so only what follows the last
        // one counts: "10%\r50%\rcannot open" yields "cannot open".
        if (const size_t cr = line.rfind('\r'); cr != std::string::npos) line = line.substr(cr + 1);
        if (line.find_first_not_of(" \t") != std::string::npos) last = line;
    }
    return last;
}

// The manifest's minutes, checked when it was read.
double Minutes(const std::string& text) {
    // Stays 0 if the text does not parse. from_chars ignores the locale, so the decimal sign is a
    // point everywhere.
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    return value;
}

// The record of a run that ended before it could write one.
json FailedRecord(const PlanRow& row, int exitCode, const std::string& message) {
    // Holds both fields HeadReader looks for, so a later gather reads this file back as the same
    // failure. The explicit json::array calls keep the single time range a list within a list and
    // the empty panes and peaks lists rather than null.
    return {{"file", row.file},
            {"selections", json::array({json::array({Minutes(row.start), Minutes(row.end)})})},
            {"error", {{"number", nullptr}, {"description", message}}},
            {"exitCode", exitCode},
            {"endedQuietly", false},
            {"panes", json::array()},
            {"peaks", json::array()}};
}

// What changed of the outputs recorded after the run: "peaks.csv gone, workspace.png changed".
std::string OutputChanges(const json& recorded, const json& now) {
    std::string changes;
    auto add = [&](const std::string& name, const char* what) {
        changes += (changes.empty() ? "" : ", ") + name + " " + what;
    };
    for (const auto& [name, print] : recorded.items()) {
        // The contains test has to come first: reading a missing key of a const json object with
        // [] is undefined.
        if (!now.contains(name))
            add(name, "gone");
        else if (now[name] != print)
            add(name, "changed");
    }
    for (const auto& [name, print] : now.items())
        if (!recorded.contains(name)) add(name, "added");
    return changes;
}

// A done row's peaks: the cells of its peaks.csv, which must be in this program's columns.
std::vector<std::vector<std::string>> ReadPeakRows(const fs::path& path) {
    // Throws RowFileError for whatever is wrong with the table, since that is the type
    // ReadOutcomes turns into a row's failure; hence also the translation of ManifestError below.
    const std::optional<FileStart> text = ReadFileStart(path.string(), PeaksBytes);
    if (!text) throw RowFileError("its peaks.csv is missing; run the batch again to redo the row");
    if (text->cut) throw RowFileError("its peaks.csv is larger than " + MegabytesOf(PeaksBytes));
    std::vector<TableLine> lines;
    try {
        // Blanks are not trimmed, so unquoted cells reach the joined table with their spaces. The
        // second argument only serves as the start of the error messages.
        lines = SplitTable(text->bytes, "its peaks.csv", false);
    } catch (const ManifestError& e) {
        throw RowFileError(e.what());
    }
    if (lines.empty()) throw RowFileError("its peaks.csv is empty; run the batch again to redo the row");
    std::vector<std::string> columns;
    for (std::string_view c : render::PeakColumns()) columns.emplace_back(c);
    // Names and order must both match, because WriteBatchFiles puts these cells under a header
    // made from PeakColumns without looking at them again.
    if (lines.front().cells != columns) throw RowFileError("its peaks.csv has other columns than this program writes");
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].cells.size() != columns.size())
            throw RowFileError("its peaks.csv line " + std::to_string(lines[i].number) + " has " +
                               std::to_string(lines[i].cells.size()) + " cells, the header " +
                               std::to_string(columns.size()));
        rows.push_back(std::move(lines[i].cells));
    }
    return rows;
}

// A TSV cell: no separators inside, and no text a spreadsheet would take for a formula.
std::string Cell(const std::string& text) {
    std::string cell = util::SpreadsheetText(text);
    for (char& c : cell)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return cell;
}

// Fixed notation with three decimals: 12.34567 becomes "12.346".
std::string Number(double value) {
    std::ostringstream out;
    out.precision(3);
    out << std::fixed << value;
    return out.str();
}

// Fills in one outcome. Returning early without a row.json leaves the status at its default,
// NotRun.
void ReadOutcome(const Plan& plan, RowOutcome& outcome) {
    const PlanRow& row = *outcome.row;
    if (!row.refused.empty()) {
        outcome.status = RowStatus::Failed;
        outcome.error = row.refused;
        return;
    }
    const fs::path dir = fs::path(plan.outDir) / row.label;
    const std::optional<RowRecord> record = ReadRowRecord((dir / RowRecordName).string());
    if (!record) return;  // not run
    // Set before the other files are judged, so a row that fails further down still shows how long
    // its run took.
    outcome.seconds = record->seconds;
    const int exitCode = record->exitCode;
    std::optional<RecordHead> head = ReadRecordHead((dir / "result.json").string());
    // A run that failed without a record gets one now, so that its folder explains itself. An
    // existing result.json is never replaced here, and the next gather finds this one and skips
    // the step.
    if (!head && exitCode != 0) {
        const std::string message = LastLine(ReadFileEnd((dir / RowErrorsName).string(), ErrorsTailBytes).value_or(""));
        const std::string said = message.empty() ? "halvorin run exited with " + std::to_string(exitCode) : message;
        util::WriteFileAtomically((dir / "result.json").string(), FailedRecord(row, exitCode, said).dump(2) + "\n");
        head = RecordHead{said, false};
    }
    // Tested before the record's error, so an interrupted run is not counted as failed even when
    // its record, perhaps the one just written, names an error.
    if (exitCode == 130) {
        outcome.status = RowStatus::Interrupted;
    } else if (!head) {
        // Every non-zero exit code has a head by now, so this is a run that exited with 0 and left
        // no record.
        outcome.status = RowStatus::Failed;
        outcome.error = "the run wrote no result.json";
    } else if (head->error) {
        outcome.status = RowStatus::Failed;
        outcome.error = *head->error;
    } else if (exitCode != 0) {
        outcome.status = RowStatus::Failed;
        // The record names no error although the run failed, so the last line on standard error
        // has to explain it.
        outcome.error = LastLine(ReadFileEnd((dir / RowErrorsName).string(), ErrorsTailBytes).value_or(""));
    } else if (head->endedQuietly) {
        outcome.status = RowStatus::EndedQuietly;
    } else {
        // Compared before peaks.csv is read, so peaks altered after the run never enter the joined
        // table. Records without outputs skip the comparison.
        if (record->outputs)
            if (const std::string changes = OutputChanges(*record->outputs, OutputsFingerprint(dir.string()));
                !changes.empty())
                throw RowFileError("its outputs changed after its run (" + changes +
                                   "); run the batch again to redo the row");
        outcome.peakRows = ReadPeakRows(dir / "peaks.csv");
        outcome.peaks = outcome.peakRows.size();
        outcome.status = RowStatus::Done;
    }
}

}  // namespace

std::optional<RowRecord> ReadRowRecord(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const std::optional<FileStart> text = ReadFileStart(path, RowRecordBytes);
    if (!text) return std::nullopt;
    if (text->cut) throw RowFileError(name + " is larger than a row's record");
    // With exceptions turned off, a syntax error gives a discarded value, which the next test
    // catches together with other shapes.
    const json doc = json::parse(text->bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("exitCode") || !doc["exitCode"].is_number_integer())
        throw RowFileError(name + " is not a row's record (no whole-number 'exitCode')");
    RowRecord record;
    record.exitCode = doc["exitCode"].get<int>();
    // Only exitCode is required. Seconds or outputs of another type count as not recorded, and a
    // missing fingerprint becomes null.
    if (doc.contains("seconds") && doc["seconds"].is_number()) record.seconds = doc["seconds"].get<double>();
    record.fingerprint = doc.value("fingerprint", json());
    if (doc.contains("outputs") && doc["outputs"].is_object()) record.outputs = doc["outputs"];
    return record;
}

std::optional<RecordHead> ReadRecordHead(const std::string& path) {
    const std::optional<FileStart> text = ReadFileStart(path, RecordHeadBytes);
    if (!text) return std::nullopt;
    return ParseRecordHead(text->bytes, text->cut);
}

// The parser's own result is ignored, because stopping early looks like failure to it; Done
// decides.
RecordHead ParseRecordHead(const std::string& text, bool cut) {
    HeadReader reader;
    json::sax_parse(text, &reader);
    if (reader.Done()) return reader.head;
    if (!reader.problem.empty()) throw RowFileError("its result.json is not a run's record: " + reader.problem);
    // Comes before the syntax checks: a text cut at the limit nearly always breaks off inside a
    // value, which is no damage to the file.
    if (cut)
        throw RowFileError("its result.json does not say how the run ended within its first " +
                           MegabytesOf(RecordHeadBytes));
    // An error past the last byte means the parser wanted more text than there was.
    if (reader.ErrorPosition() > text.size())
        throw RowFileError("its result.json ends before it says how the run ended");
    if (reader.ErrorPosition() > 0)
        throw RowFileError("its result.json is damaged near byte " + std::to_string(reader.ErrorPosition()));
    throw RowFileError("its result.json is not a run's record: it lacks 'error' or 'endedQuietly'");
}

// These words go into the status column of summary.tsv.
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
        // Points into plan.rows, so the plan must outlive the outcomes and its rows must not be
        // moved meanwhile.
        outcome.row = &row;
        try {
            ReadOutcome(plan, outcome);
        } catch (const RowFileError& e) {
            // Anything filled in before the throw is taken back, except seconds, which still
            // holds.
            outcome.status = RowStatus::Failed;
            outcome.error = e.what();
            outcome.peaks = 0;
            outcome.peakRows.clear();
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

// The files are committed one after another, so a failure in a later one leaves the earlier ones
// already renewed.
void WriteBatchFiles(const Plan& plan, const std::vector<RowOutcome>& outcomes) {
    const fs::path dir(plan.outDir);
    {
        util::AtomicFile file((dir / "summary.tsv").string());
        std::ostream& summary = file.Stream();
        summary << "label\tfile\tstart_min\tend_min\tstatus\terror\tpeaks\tseconds\n";
        for (const RowOutcome& o : outcomes)
            summary << Cell(o.row->label) << '\t' << Cell(o.row->file) << '\t' << Cell(o.row->start) << '\t'
                    << Cell(o.row->end) << '\t' << StatusName(o.status) << '\t' << Cell(o.error) << '\t' << o.peaks
                    << '\t' << (o.seconds ? Number(*o.seconds) : "") << '\n';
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
            // Rows that are not done appear in summary.tsv but add no lines here.
            if (o.status != RowStatus::Done) continue;
            for (const std::vector<std::string>& record : o.peakRows) {
                peaks.Cell(o.row->label);
                for (const std::string& cell : record) {
                    peaks.Append(',');
                    peaks.Cell(cell);
                }
                peaks.Append('\n');
            }
        }
        file.Commit();
    }
    util::WriteFileAtomically((dir / "report.html").string(), ReportHtml(plan, outcomes));
}

// The files are written whatever the outcomes, and a row that was never run makes the result false
// just as a failed one does.
bool Gather(const Plan& plan) {
    const std::vector<RowOutcome> outcomes = ReadOutcomes(plan);
    WriteBatchFiles(plan, outcomes);
    for (const RowOutcome& o : outcomes)
        if (o.status != RowStatus::Done) return false;
    return true;
}

}  // namespace halvorin::batch
