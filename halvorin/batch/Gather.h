#pragma once
// The ending of a batch, also run on its own (`halvorin batch --gather DIR`, the Snakemake workflow's last
// job): reads every row's folder and writes DIR/summary.tsv, DIR/peaks.csv and DIR/report.html, each whole
// or not at all. A row whose run ended without writing its record (a missing file, bad usage) gets a
// result.json holding the error its run printed.
#include <optional>
#include <string>
#include <vector>

#include "halvorin/batch/BatchPlan.h"

namespace halvorin::batch {

enum class RowStatus { Done, Failed, Interrupted, EndedQuietly, NotRun };
const char* StatusName(RowStatus status);

struct RowOutcome {
    const PlanRow* row = nullptr;
    RowStatus status = RowStatus::NotRun;
    std::string error;              // "error N: DESCRIPTION", or the run's own message; empty when none
    size_t peaks = 0;               // rows of the run's peak table
    std::optional<double> seconds;  // the run's wall time, when recorded
};

// What each row's folder holds now.
std::vector<RowOutcome> ReadOutcomes(const Plan& plan);

// Writes the three files for the outcomes. Throws on a write failure (util::ExportError).
void WriteBatchFiles(const Plan& plan, const std::vector<RowOutcome>& outcomes);

// ReadOutcomes and WriteBatchFiles; true when every row is done.
bool Gather(const Plan& plan);

}  // namespace halvorin::batch
