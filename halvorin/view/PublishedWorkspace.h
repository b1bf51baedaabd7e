#pragma once
// What the session's thread last published of the workspace, read by the server's threads: the run's record
// with its traces' arrays shared (not copied), the live fields a page needs beyond the record, and the
// record without its points, which is what a page reads after each change. The points go separately, per
// pane and only when that pane's traces changed, as binary arrays (Traces).
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "halvorin/run/RunRecord.h"
#include "halvorin/view/Answer.h"

namespace halvorin::view {

class PublishedWorkspace {
public:
    // On the session's thread. `live` is one JSON object; its "panes" entries get their "traceVersion".
    void Publish(std::shared_ptr<const run::RunResult> result, nlohmann::json live, bool running);

    // The record as result.json holds it plus "live", compact; without the traces' points and the progress
    // window's events unless asked. Sets
    // `running` to the flag published with it: a reader never sees a run ended without its result.
    std::string Record(bool withPoints, bool& running) const;

    // GET /api/traces: pane `pane`'s traces as little-endian doubles, [traces, n, x1..xn, y1..yn, n, ...],
    // when the pane's trace version is still `version` (the live field's "traceVersion"); 409 when it has
    // changed since, and the page hears of the change anyway.
    Answer Traces(int64_t pane, const std::string& version) const;

    // Changes whenever a trace of the pane changes: its arrays are shared, and a change copies them first.
    static uint64_t TraceVersion(const objects::PaneRecord& pane);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const run::RunResult> result_ = std::make_shared<run::RunResult>();
    nlohmann::json live_ = nlohmann::json::object();
    std::string lean_ = "{}";
    bool running_ = false;
};

}  // namespace halvorin::view
