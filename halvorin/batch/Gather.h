#pragma once
// The ending of a batch, also run on its own (`halvorin batch --gather DIR`, the Snakemake workflow's last
// job): reads every row's folder and writes DIR/summary.tsv, DIR/peaks.csv and DIR/report.html, each whole
// or not at all. A row whose run ended without writing its record (a missing file, bad usage) gets a
// result.json holding the error its run printed.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/batch/BatchPlan.h"
#include "halvorin/batch/RowFiles.h"

namespace halvorin::batch {

enum class RowStatus { Done, Failed, Interrupted, EndedQuietly, NotRun };
const char* StatusName(RowStatus status);

struct RowOutcome {
    const PlanRow* row = nullptr;
    RowStatus status = RowStatus::NotRun;
    std::string error;              // "error N: DESCRIPTION", or the run's own message; empty when none
    size_t peaks = 0;               // rows of the run's peak table
    std::optional<double> seconds;  // the run's wall time, when recorded
    // A done row's peaks.csv: its cells, one record per peak, in the columns of render::PeakColumns.
    std::vector<std::vector<std::string>> peakRows;
};

// What each row's folder holds now. Only what gather needs is read of each file, and only regular files; a
// row whose files cannot be read, are of another shape or changed after its run is that row's failure.
std::vector<RowOutcome> ReadOutcomes(const Plan& plan);

// What gather needs of a run's record, read from its first bytes only.
struct RecordHead {
    std::optional<std::string> error;  // "error N: DESCRIPTION" (or the description alone); none when null
    bool endedQuietly = false;
};
// Throws RowFileError saying what is wrong with the record's text. `cut`: the text is the start of a longer
// file.
RecordHead ParseRecordHead(const std::string& text, bool cut);
// The same from the first megabytes of the file; none when there is no file.
std::optional<RecordHead> ReadRecordHead(const std::string& path);

// The batch's record of a row's run, row.json (the workflow's jobs write no outputs).
struct RowRecord {
    int exitCode = -1;
    std::optional<double> seconds;
    nlohmann::json fingerprint;
    std::optional<nlohmann::json> outputs;
};
// None when there is no file; throws RowFileError when it is not a row's record.
std::optional<RowRecord> ReadRowRecord(const std::string& path);

// Writes the three files for the outcomes. Throws on a write failure (util::ExportError).
void WriteBatchFiles(const Plan& plan, const std::vector<RowOutcome>& outcomes);

// ReadOutcomes and WriteBatchFiles; true when every row is done.
bool Gather(const Plan& plan);

}  // namespace halvorin::batch
