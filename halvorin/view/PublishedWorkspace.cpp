/*
 * Hands one thread's workspace to concurrent readers as a snapshot replaced under a mutex. Publish
 * stamps pane versions into the live JSON, writes the point-free record text ahead of time and
 * then replaces the four fields in one locked step. Record and Traces hold the lock just long
 * enough to copy what they need; heavier serialising happens outside it, on a result their shared
 * pointer keeps alive. A page gets a pane's version from the record and returns it to Traces,
 * which recomputes it to tell whether the arrays are still the same.
 */
#include "halvorin/view/PublishedWorkspace.h"

#include <bit>
#include <cstring>
#include <functional>
#include <sstream>

#include "halvorin/render/JsonWriter.h"

namespace halvorin::view {

using nlohmann::json;

namespace {

static_assert(std::endian::native == std::endian::little, "the page reads the traces as little-endian doubles");

// Walks the parsed JSON recursively and replays it on the record's own writer, so the live fields
// become part of the same output. Kinds without a case of their own, null among them, are written
// as null.
void WriteValue(render::JsonWriter& w, const json& value) {
    switch (value.type()) {
        case json::value_t::object:
            w.BeginObject();
            for (const auto& [key, item] : value.items()) {
                w.Key(key);
                WriteValue(w, item);
            }
            w.EndObject();
            break;
        case json::value_t::array:
            w.BeginArray();
            for (const json& item : value) WriteValue(w, item);
            w.EndArray();
            break;
        case json::value_t::string: w.String(value.get_ref<const std::string&>()); break;
        case json::value_t::boolean: w.Bool(value.get<bool>()); break;
        case json::value_t::number_integer: w.Integer(value.get<int64_t>()); break;
        case json::value_t::number_unsigned: w.Integer(static_cast<int64_t>(value.get<uint64_t>())); break;
        case json::value_t::number_float: w.Number(value.get<double>()); break;
        default: w.Null(); break;
    }
}

std::string RecordText(const run::RunResult& result, const json& live) {
    std::ostringstream text;
    run::WriteRunRecord(text, result, {{"live", [&](render::JsonWriter& w) { WriteValue(w, live); }}});
    return std::move(text).str();
}

void Append(std::string& out, double value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof bytes);
}

}  // namespace

// Mixes the addresses of the arrays rather than their contents, so the cost grows with the number
// of traces and not of points. The size and last y value go in as well. Addresses make the number
// meaningful within this process only.
uint64_t PublishedWorkspace::TraceVersion(const objects::PaneRecord& pane) {
    uint64_t version = pane.traces.size();
    auto mix = [&](uint64_t v) { version ^= v + 0x9e3779b97f4a7c15ULL + (version << 6) + (version >> 2); };
    for (const objects::TraceRecord& t : pane.traces) {
        mix(std::hash<std::string>{}(t.title));
        mix(reinterpret_cast<uintptr_t>(t.XMinutes().data()));
        mix(reinterpret_cast<uintptr_t>(t.Y().data()));
        mix(t.Y().size());
        if (!t.Y().empty()) mix(std::hash<double>{}(t.Y().back()));
    }
    return version;
}

// `result` must not be null. A `live` without "panes" gets a null entry there, whose size is 0, so
// the loop below does nothing.
void PublishedWorkspace::Publish(std::shared_ptr<const run::RunResult> result, json live, bool running) {
    json& panes = live["panes"];
    for (size_t p = 0; p < panes.size() && p < result->workspace.panes.size(); ++p)
        panes[p]["traceVersion"] = std::to_string(TraceVersion(result->workspace.panes[p]));
    // The copy is stripped, not the shared result: clearing its vectors and resetting its pointers
    // leaves the caller's arrays in place for Traces and the full record.
    run::RunResult lean = *result;
    lean.workspace.progress.clear();  // one event a point of the run: the record's, not the page's
    for (objects::PaneRecord& pane : lean.workspace.panes)
        for (objects::TraceRecord& trace : pane.traces) {
            trace.xMinutes.clear();
            trace.y.clear();
            trace.sharedXMinutes.reset();
            trace.sharedY.reset();
        }
    // Written before the lock is taken, so readers wait for a few moves and not for the
    // serialising.
    std::string text = RecordText(lean, live);
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
    live_ = std::move(live);
    lean_ = std::move(text);
    running_ = running;
}

std::string PublishedWorkspace::Record(bool withPoints, bool& running) const {
    std::shared_ptr<const run::RunResult> result;
    json live;
    {
        std::lock_guard lock(mutex_);
        running = running_;
        // The flag and the text are copied under one lock, so they come from the same Publish.
        if (!withPoints) return lean_;
        result = result_;
        live = live_;
    }
    return RecordText(*result, live);
}

Answer PublishedWorkspace::Traces(int64_t pane, const std::string& version) const {
    std::shared_ptr<const run::RunResult> result;
    {
        std::lock_guard lock(mutex_);
        result = result_;
    }
    const auto& panes = result->workspace.panes;
    if (pane < 0 || static_cast<size_t>(pane) >= panes.size())
        return Answer::Error(404, "there is no pane " + std::to_string(pane) + " (the workspace has " +
                                      std::to_string(panes.size()) + ")");
    const objects::PaneRecord& record = panes[static_cast<size_t>(pane)];
    // Computed afresh from the result in hand, so the check and the points sent below concern the
    // same arrays even if a Publish comes in between.
    if (std::to_string(TraceVersion(record)) != version)
        return Answer::Error(409,
                             "pane " + std::to_string(pane) + "'s traces have changed since: read the workspace again");
    // One double for the trace count, then for each trace its n and n pairs: traces of 3 and 2
    // points take 1 + 7 + 5 = 13 doubles, 104 bytes.
    size_t doubles = 1;
    for (const objects::TraceRecord& t : record.traces) doubles += 1 + 2 * std::min(t.XMinutes().size(), t.Y().size());
    std::string body;
    body.reserve(doubles * sizeof(double));
    Append(body, static_cast<double>(record.traces.size()));
    for (const objects::TraceRecord& t : record.traces) {
        // The shorter of the two arrays sets n, so neither copy below reads past its end.
        const size_t n = std::min(t.XMinutes().size(), t.Y().size());
        Append(body, static_cast<double>(n));
        body.append(reinterpret_cast<const char*>(t.XMinutes().data()), n * sizeof(double));
        body.append(reinterpret_cast<const char*>(t.Y().data()), n * sizeof(double));
    }
    return {200, std::move(body), "application/octet-stream", {}};
}

}  // namespace halvorin::view
