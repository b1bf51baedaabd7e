#pragma once
// Runs the rows of a plan, each as its own `halvorin run` process (its own host session and component
// instance), up to `jobs` at once. Arguments go to the process as a vector, never through a shell.
#include <string>

#include "halvorin/batch/BatchPlan.h"

namespace halvorin::batch {

struct RunnerOptions {
    std::string program;  // the halvorin program each row runs
    unsigned jobs = 1;
    bool force = false;     // run rows whose outputs are complete and whose inputs are unchanged, too
    bool progress = false;  // a progress bar over the rows on standard error
};

struct RunnerCounts {
    size_t ran = 0;
    size_t skipped = 0;  // complete and unchanged
    bool interrupted = false;
};

// The rows are started in plan order. Ctrl-C (SIGINT, also SIGTERM and SIGHUP) stops starting rows; the
// running ones get the interrupt too and end as interrupted. Each finished row gets its record (row.json)
// written whole.
RunnerCounts RunRows(const Plan& plan, const RunnerOptions& options);

// A row whose last run succeeded, whose record matches its inputs as they are now and whose outputs are
// there.
bool RowIsComplete(const Plan& plan, const PlanRow& row);

// Rows run at once by default: each gets the machine's cores shared out, so rows and the XIC engine's
// worker threads together keep the cores busy without oversubscribing them.
unsigned DefaultJobs();
// The XIC engine threads each row's run gets when `jobs` rows run at once.
unsigned ThreadsPerRow(unsigned jobs);

}  // namespace halvorin::batch
