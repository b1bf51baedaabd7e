#include "halvorin/view/ViewSession.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "halvorin/data/DataFile.h"
#include "halvorin/objects/HostSession.h"
#include "halvorin/objects/Interrupt.h"
#include "halvorin/objects/MemoryBudget.h"
#include "halvorin/objects/SpectrumDataObject.h"
#include "halvorin/render/JsonWriter.h"
#include "halvorin/run/ExperimentChoice.h"
#include "halvorin/run/FaultJson.h"
#include "halvorin/run/OriginalScale.h"
#include "halvorin/run/OutputFormats.h"
#include "halvorin/run/RecordingUi.h"
#include "halvorin/run/RunOutputs.h"
#include "halvorin/run/RunRecord.h"
#include "halvorin/run/RunSession.h"
#include "halvorin/run/ScriptMenu.h"
#include "halvorin/run/UiBackendScope.h"
#include "halvorin/util/OsFiles.h"
#include "halvorin/view/PrivateFolder.h"
#include "halvorin/view/RunWords.h"
#include "halvorin/view/WebUi.h"
#include "halvorin/view/XicPane.h"
#include "halvorin/xic/FastXicEngine.h"
#include "platform/Creation.h"
#include "platform/Dispatch.h"
#include "platform/MessageQueue.h"
#include "platform/ScriptError.h"

namespace halvorin::view {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Long enough for a large file's TIC; a request that waits longer is answered "busy" rather than hanging.
constexpr auto CallTimeout = std::chrono::seconds(120);
// How long a Cancel waits for the run to end, to say whether it stopped the run or came too late.
constexpr auto CancelWait = std::chrono::seconds(1);

// One request's answer, shared between the server thread that waits and the session thread that
// works. A promise can be set only once, yet a request may be settled early by SettleWaiting and
// again when its work returns; the flag makes the second time do nothing. A Reply dropped
// unsettled breaks its promise, which Call reports as the viewer ending.
struct Reply {
    std::promise<Answer> promise;
    bool settled = false;  // on the thread only
};

// What the workspace shows behind a source pane.
struct Source {
    // The key by which a source is found again: positions shift when a pane closes, the reference
    // does not.
    platform::Ref<objects::PaneObject> pane;
    std::string file;
    int32_t sample = 1;
    int32_t experiment = 1;
    std::string experimentName;  // "MS1 +", named as `halvorin run` names it
};

std::string ExperimentName(const std::string& path, int32_t sample, int32_t experiment) {
    for (const data::Sample& s : data::OpenDataFile(path)->Samples())
        if (s.number == sample) return run::ChooseExperiment(s, {experiment, 0, 0}).name;
    return {};
}

// A number from the request, finite; `what` names it in the refusal.
std::optional<double> Number(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number()) return std::nullopt;
    // Query texts such as "nan" arrive here as real doubles, so being a JSON number is not enough.
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// A missing or null value gives the fallback, while an empty result means the value was there but
// unusable: a text, a fraction, 2.0 (a floating number in JSON), or 2147483648, one beyond the
// range.
std::optional<int32_t> Integer(const json& body, const char* key, int32_t fallback) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return fallback;
    if (!it->is_number_integer()) return std::nullopt;
    const auto value = it->get<int64_t>();
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace

// The host's side of the session, made and used on the user-interface thread only.
class SessionState {
public:
    explicit SessionState(ViewSession& owner)
        : owner_(owner),
          web_(std::make_shared<WebUi>(
              WebUi::Hooks{[this] { ModalChanged(); }, [this] { return owner_.stopping_.load(); }})),
          recorder_(std::make_shared<run::RecordingUi>(web_)) {
        session_.SetProgressListener([this](const objects::ProgressEvent& e) { ProgressShown(e); });
        exportDir_ = MakePrivateTempFolder("halvorin-view-");
        PublishRecord();
    }
    ~SessionState() {
        session_.SetProgressListener(nullptr);
        std::error_code ignored;
        fs::remove_all(exportDir_, ignored);
    }
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

    WebUi& Ui() { return *web_; }
    std::shared_ptr<WebUi> SharedUi() const { return web_; }

    // --- replies
    void Begin(const std::shared_ptr<Reply>& reply) { pending_.push_back(reply); }
    void Settle(const std::shared_ptr<Reply>& reply, Answer answer) {
        if (reply->settled) return;
        reply->settled = true;
        if (answer.status == 200 && answer.body.empty()) answer.body = owner_.WorkspaceText(false);
        reply->promise.set_value(std::move(answer));
        std::erase(pending_, reply);
    }
    // The thread now waits for the user (a dialog or box opened, a run began): whoever waits on a request
    // that led here gets the state as it stands.
    void SettleWaiting() {
        for (const auto& reply : std::vector(pending_)) Settle(reply, {});
    }

    // --- the requests
    Answer FileInfo(const std::string& path) {
        const std::shared_ptr<const data::DataFile> file = data::OpenDataFile(path);
        json samples = json::array();
        for (const data::Sample& s : file->Samples()) {
            json experiments = json::array();
            // 0 stands for "no MS1 experiment seen yet"; if it stays so, the default offered below
            // is experiment 1.
            int32_t firstMs1 = 0;
            for (const data::Experiment& e : s.experiments) {
                if (!firstMs1 && e.msLevel == 1) firstMs1 = e.number;
                experiments.push_back({{"number", e.number},
                                       {"name", e.Name()},
                                       {"msLevel", e.msLevel},
                                       {"polarity", e.polarity ? std::string(1, e.polarity) : ""},
                                       {"description", e.Description()},
                                       {"scans", e.scans.size()}});
            }
            // The MS1 experiment first: it is the one a user selects on.
            std::stable_partition(experiments.begin(), experiments.end(),
                                  [](const json& e) { return e["msLevel"] == 1; });
            // Channels are numbered from 1 for the page, though the vector counts from 0.
            json channels = json::array();
            for (size_t c = 0; c < s.channels.size(); ++c)
                channels.push_back(
                    {{"number", c + 1}, {"name", s.channels[c].name}, {"points", s.channels[c].values.size()}});
            samples.push_back({{"number", s.number},
                               {"name", s.name},
                               {"experiments", std::move(experiments)},
                               {"defaultExperiment", firstMs1 ? firstMs1 : 1},
                               {"channels", std::move(channels)}});
        }
        return Answer::Json(
            {{"file", path}, {"name", file->Name()}, {"notes", file->Notes()}, {"samples", std::move(samples)}});
    }

    Answer Open(const std::string& path, int32_t sample, int32_t experiment) {
        platform::Ref<objects::PaneObject> pane = session_.OpenSourcePane(path, sample, experiment, {});
        // Listed before the record is published, so that the record's live part can already name
        // the new pane's file.
        sources_.push_back({pane, path, sample, experiment, ExperimentName(path, sample, experiment)});
        PublishRecord();
        return {};
    }

    Answer Select(double start, double end, bool add) {
        const platform::Ref<objects::PaneObject> pane = session_.Workspace().ActivePane();
        if (!pane) return Answer::Error(409, "no pane is open: open a file first");
        // Without `add` the new range replaces the earlier ones; with it the range joins them.
        if (!add) pane->ClearSelections();
        pane->AddSelection(start, end);
        PublishRecord();
        return {};
    }

    Answer Activate(int32_t index, bool close) {
        const auto& panes = session_.Workspace().Panes();
        if (index < 0 || static_cast<size_t>(index) >= panes.size())
            return Answer::Error(400, "there is no pane " + std::to_string(index) + " (the workspace has " +
                                          std::to_string(panes.size()) + ")");
        const platform::Ref<objects::PaneObject> pane = panes[static_cast<size_t>(index)];
        if (close) {
            session_.Workspace().ClosePane(pane);
            std::erase_if(sources_, [&](const Source& s) { return s.pane == pane; });
            about_.erase(pane.get());
            madeBy_.erase(pane.get());
            xics_.erase(pane.get());
        } else {
            session_.Workspace().SetActivePane(pane);
        }
        PublishRecord();
        return {};
    }

    // Answers as soon as the run has begun; the component then runs inside this call.
    Answer Script(bool ctrl, bool shift) {
        owner_.running_ = true;
        // Set first and then checked, as the XIC request does the other way round: one of them always yields.
        if (owner_.xicExtracting_) {
            owner_.running_ = false;
            return Answer::Error(409, "an XIC is being extracted: start the script once it is shown");
        }
        cancelAsked_ = false;
        objects::ClearInterrupt();
        run_ = RunRecord{};
        run_->shownFrom = recorder_->Shown().size();
        run_->progressFrom = session_.Progress()->Events().size();
        if (const Source* source = ActiveSource()) {
            run_->result.file = source->file;
            run_->result.sample = source->sample;
            run_->result.experiment = source->experiment;
            run_->result.experimentName = source->experimentName;
            run_->result.selections = source->pane->SelectionRanges();
        }
        const size_t panesBefore = session_.Workspace().Panes().size();
        PublishRecord();
        SettleWaiting();
        std::ostringstream notices;  // the registration notice is no concern of the page
        const run::ComponentRun ended = run::RunOnce(run_->result, ctrl, shift, notices);
        // A run refused for its size fails by that cause, as `halvorin run` reports it.
        if (ended.memoryRefused)
            run_->result.error = run::RunError{platform::errors::OutOfMemory, *ended.memoryRefused};
        // A Cancel the run took is consumed by its progress call; one still pending came too late.
        const bool cancelled = cancelAsked_ && !ended.interruptUnread;
        run_->result.endedQuietly = !run_->result.error && session_.Workspace().Panes().size() <= panesBefore;
        AfterRun(panesBefore, cancelled);
        return {};
    }

    Answer Spectrum(std::optional<int32_t> paneIndex, double minutes) {
        const Source* source = nullptr;
        if (paneIndex) {
            const auto& panes = session_.Workspace().Panes();
            if (*paneIndex < 0 || static_cast<size_t>(*paneIndex) >= panes.size())
                return Answer::Error(400, "there is no pane " + std::to_string(*paneIndex));
            source = SourceOf(panes[static_cast<size_t>(*paneIndex)]);
        } else {
            source = ActiveSource();
        }
        if (!source) return Answer::Error(400, "the pane shows no data file's TIC: click a source pane");
        auto spectrum = platform::MakeObject<objects::SpectrumDataObject>();
        spectrum->SetDataFile(source->file);
        const auto seconds = static_cast<float>(minutes * 60);
        spectrum->LoadSpectrum(source->sample, 1, source->experiment, seconds, seconds);
        // The mass window is the component's own setting, read through its settings object.
        std::ostringstream notices;
        run::EnsureComponentRegistered(notices);
        platform::Ref<platform::Dispatch> prefs =
            platform::CreateObject("Pelmorix.MScriptPrefs").As<platform::Dispatch>();
        const double low =
            platform::ToDouble(platform::InvokeByName(*prefs, "MinMass", platform::InvokeKind::PropertyGet));
        const double high =
            platform::ToDouble(platform::InvokeByName(*prefs, "MaxMass", platform::InvokeKind::PropertyGet));
        int32_t minIndex = 0, maxIndex = 0;
        spectrum->FindMinMax(low, high, minIndex, maxIndex);
        const objects::SeriesPoints& points = spectrum->Points();
        json basePeak = nullptr;
        if (maxIndex > 0) basePeak = {{"mz", spectrum->XValue(maxIndex)}, {"intensity", spectrum->YValue(maxIndex)}};
        return Answer::Json({{"title", spectrum->Origin().description},
                             {"file", source->file},
                             {"mz", points.X()},
                             {"intensity", points.Y()},
                             {"window", {low, high}},
                             {"basePeak", basePeak}});
    }

    Answer AddXicPane(const xic::XicQuery& query, const xic::XicAnswer& answer) {
        json described = AppendXicPane(session_.Workspace(), query, answer);
        const void* pane = session_.Workspace().Panes().back().get();
        about_[pane] = XicAbout(query);
        xics_[pane] = described;
        PublishRecord();
        json workspace = json::parse(owner_.WorkspaceText(false));
        workspace["xic"] = {{"pane", session_.Workspace().Panes().size() - 1}, {"files", described["files"]}};
        return Answer::Json(workspace);
    }

    Answer Export(const std::string& format, const std::string& file) {
        const auto& live = session_.Workspace().Panes();
        // The record is that of the run that made the newest overlay (its file, selection and settings), as
        // `run` writes it, even after a later run that made nothing.
        const RunRecord* made = nullptr;
        for (const auto& pane : live)
            if (const auto it = madeBy_.find(pane.get()); it != madeBy_.end()) made = &it->second;
        run::RunResult result = Result(objects::PointsInRecord::Shared, made);
        if (result.workspace.panes.empty()) return Answer::Error(409, "the workspace is empty: open a file first");
        // The user's XIC panes are no run's overlay: the tables describe the component's.
        auto isOverlay = [&](size_t p) {
            return p < live.size() && !SourceOf(live[p]) && !xics_.contains(live[p].get());
        };
        bool hasOverlay = false;
        for (size_t p = 0; p < result.workspace.panes.size(); ++p) hasOverlay = hasOverlay || isOverlay(p);
        if (run::FindOutputFormat(format)->needsOverlay && !hasOverlay)
            return Answer::Error(409, "there is no overlay pane to export yet: run the script first");
        // As `run` leaves it: the newest overlay is the pane the tables describe, whichever the user made active.
        if (hasOverlay) {
            size_t newest = 0;
            for (size_t p = 0; p < result.workspace.panes.size(); ++p)
                if (isOverlay(p)) newest = p;
            for (size_t p = 0; p < result.workspace.panes.size(); ++p) result.workspace.panes[p].active = p == newest;
        }
        run::RunOptions options;
        options.outDir = util::os::Utf8FromPath(exportDir_);
        options.formats = {format};
        const run::OutputsReport report = run::WriteRunOutputs(result, options, false);
        const run::OutputFate* chosen = nullptr;
        for (const run::OutputFate& fate : report.files)
            if (fate.written && (file.empty() ? !chosen : fate.name == file)) chosen = &fate;
        for (const run::OutputFate& fate : report.files)
            if (fate.written && &fate != chosen) fs::remove(util::os::PathFromUtf8(fate.path));
        if (!chosen) {
            std::string why;
            for (const run::OutputFate& fate : report.files)
                if (!fate.written && (file.empty() || fate.name == file)) why = ": " + fate.reason;
            return Answer::Error(500, "nothing was written" + why);
        }
        std::ifstream in(util::os::PathFromUtf8(chosen->path), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        in.close();
        std::string type = "application/octet-stream";
        for (const run::OutputFormat& f : run::OutputFormats())
            if (f.file == chosen->name) type = f.mediaType;
        Answer answer{200, bytes.str(), type, DownloadName(ExportStem(made), chosen->name)};
        fs::remove(util::os::PathFromUtf8(chosen->path));
        return answer;
    }

private:
    struct RunRecord {
        run::RunResult result;
        size_t shownFrom = 0;
        size_t progressFrom = 0;
        size_t shownTo = SIZE_MAX;  // for a run before the last, where its dialogs ended
    };

    // The pointer goes into sources_ and holds only until that vector changes, so callers use it
    // at once and do not keep it.
    const Source* SourceOf(const platform::Ref<objects::PaneObject>& pane) const {
        for (const Source& s : sources_)
            if (s.pane == pane) return &s;
        return nullptr;
    }
    const Source* ActiveSource() const { return SourceOf(session_.Workspace().ActivePane()); }

    // The downloads' names come from the run that made the newest overlay, else from the active source.
    std::string ExportStem(const RunRecord* made = nullptr) const {
        if (made) return DownloadStem(made->result.file, made->result.selections);
        if (const Source* source = ActiveSource()) return DownloadStem(source->file, source->pane->SelectionRanges());
        return run_ ? DownloadStem(run_->result.file, run_->result.selections) : DownloadStem({}, {});
    }

    std::string PaneName(const platform::Ref<objects::PaneObject>& pane) const {
        if (const Source* s = SourceOf(pane))
            return "the TIC of " + util::os::Utf8FromPath(util::os::PathFromUtf8(s->file).filename());
        const auto& panes = session_.Workspace().Panes();
        int overlay = 0;
        for (const auto& p : panes) {
            if (!SourceOf(p)) ++overlay;
            if (p == pane) break;
        }
        return "overlay " + std::to_string(overlay);
    }

    // Beside the component's own message, unchanged: what in the workspace led to it, and what to do.
    std::string Hint(const run::RunError& error) const {
        const platform::Ref<objects::PaneObject> active = session_.Workspace().ActivePane();
        ActivePaneFacts facts;
        if (active) {
            facts.name = PaneName(active);
            if (const Source* source = SourceOf(active)) {
                facts.source =
                    RunSource{source->file, source->sample, source->experiment, source->pane->SelectionRanges()};
            }
        }
        facts.exists = static_cast<bool>(active);
        return HintFor(error, facts);
    }

    // After the run's own steps: the hint, the new overlay's description, and the run's end published.
    void AfterRun(size_t panesBefore, bool cancelled) {
        hint_ = run_->result.error ? Hint(*run_->result.error) : std::string();
        const auto& panes = session_.Workspace().Panes();
        if (panes.size() > panesBefore && !run_->result.error) {
            about_[panes.back().get()] = OverlayAbout(run_->result);
            madeBy_[panes.back().get()] = *run_;
            madeBy_[panes.back().get()].shownTo = recorder_->Shown().size();
        }
        notes_.clear();
        if (const Source* source = NotedSource())
            notes_ = RunNotes({source->file, source->sample, source->experiment, source->pane->SelectionRanges()},
                              run_->result.settings.value_or(std::vector<run::SettingValue>{}));
        owner_.running_ = false;
        PublishRecord();
        {
            std::lock_guard lock(owner_.runMutex_);
            ++owner_.runsEnded_;
            owner_.lastRunCancelled_ = cancelled;
        }
        owner_.runEnded_.notify_all();
    }

    // The source the notes and hints are about: the active pane's, else the last run's.
    const Source* NotedSource() const {
        if (const Source* source = ActiveSource()) return source;
        if (run_)
            for (const Source& s : sources_)
                if (s.file == run_->result.file) return &s;
        return nullptr;
    }

    // The record result.json holds, of the last run (or, before one, of the workspace as it stands).
    run::RunResult Result(objects::PointsInRecord points = objects::PointsInRecord::Copied,
                          const RunRecord* of = nullptr) const {
        run::RunResult result;
        const RunRecord* run = of ? of : run_ ? &*run_ : nullptr;
        if (run) {
            result = run->result;
            const auto& shown = recorder_->Shown();
            const size_t to = std::min(run->shownTo, shown.size());
            result.shown.assign(shown.begin() + static_cast<std::ptrdiff_t>(std::min(run->shownFrom, to)),
                                shown.begin() + static_cast<std::ptrdiff_t>(to));
        } else if (const Source* source = ActiveSource()) {
            result.file = source->file;
            result.sample = source->sample;
            result.experiment = source->experiment;
            result.experimentName = source->experimentName;
            result.selections = source->pane->SelectionRanges();
        }
        result.workspace = session_.Snapshot(points);
        auto& progress = result.workspace.progress;
        const size_t from = run ? std::min(run->progressFrom, progress.size()) : progress.size();
        progress.erase(progress.begin(), progress.begin() + static_cast<std::ptrdiff_t>(from));
        return result;
    }

    void PublishRecord() {
        auto result = std::make_shared<run::RunResult>(Result(objects::PointsInRecord::Shared));
        ++version_;
        json live = {{"panes", LivePanes(result->workspace)},
                     {"ran", run_.has_value()},
                     {"exportStem", ExportStem()},
                     {"hint", hint_},
                     {"notes", notes_},
                     {"version", version_}};
        owner_.published_.Publish(std::move(result), std::move(live), owner_.running_);
        owner_.events_.Publish("workspace", json{{"version", version_}}.dump());
    }

    // The channel's own scale of the pane's first rescaled analog trace, for the page's right-hand axis as the
    // PNG draws it: {"trace", "channel", "unit", "offset", "factor"} (channel value = offset + factor * y).
    json AnalogScale(const objects::PaneRecord& pane) const {
        if (!run_) return nullptr;
        for (size_t t = 0; t < pane.traces.size(); ++t) {
            const objects::TraceRecord& trace = pane.traces[t];
            if (!trace.isAnalog) continue;
            if (auto scale = run::OriginalScaleOf(run_->result.file, run_->result.sample, trace.XMinutes(), trace.Y()))
                return {{"trace", t},
                        {"channel", scale->channel},
                        {"unit", scale->unit},
                        {"offset", scale->offset},
                        {"factor", scale->factor}};
        }
        return nullptr;
    }

    // What a live page needs beyond the record: the panes' data files, their selections, which traces are
    // analog and what tells overlays apart, by pane in the record's order.
    json LivePanes(const objects::WorkspaceRecord& record) const {
        const auto& panes = session_.Workspace().Panes();
        json list = json::array();
        for (size_t p = 0; p < panes.size() && p < record.panes.size(); ++p) {
            json analog = json::array(), selections = json::array();
            for (const objects::TraceRecord& t : record.panes[p].traces) analog.push_back(t.isAnalog);
            for (const objects::Selection& s : record.panes[p].selections)
                selections.push_back({s.startMinutes, s.endMinutes});
            json source = nullptr;
            if (const Source* s = SourceOf(panes[p]))
                source = {{"experiment", s->experiment},
                          {"experimentName", s->experimentName},
                          {"file", s->file},
                          {"sample", s->sample}};
            const auto about = about_.find(panes[p].get());
            list.push_back({{"about", about == about_.end() ? std::string() : about->second},
                            {"analog", std::move(analog)},
                            {"analogScale", AnalogScale(record.panes[p])},
                            {"selections", std::move(selections)},
                            {"source", std::move(source)},
                            {"xic", XicOf(panes[p].get())}});
        }
        return list;
    }

    json XicOf(const void* pane) const {
        const auto it = xics_.find(pane);
        return it == xics_.end() ? json(nullptr) : it->second;
    }

    void ModalChanged() {
        // The version stays the same, since the record has not changed. The event makes the page
        // read the workspace again, and the form or box is added there at reading time.
        owner_.events_.Publish("workspace", json{{"version", version_}}.dump());
        // The thread will now pump inside the dialog, so the request that led here would otherwise
        // wait until the user has answered it.
        SettleWaiting();
    }

    void ProgressShown(const objects::ProgressEvent& e) {
        json window = nullptr;
        if (e.kind != objects::ProgressEvent::Kind::Close) {
            // The title is taken from the Show event and kept for the updates that follow it.
            if (e.kind == objects::ProgressEvent::Kind::Show) progressTitle_ = e.title;
            window = {{"title", progressTitle_}, {"message", e.message}, {"percent", e.percent}};
        }
        {
            // Stored for every event, also those not announced below, so a page that reads the
            // workspace gets the latest state. Null stands for a closed window.
            std::lock_guard lock(owner_.publishedMutex_);
            owner_.progressWindow_ = window;
        }
        // The component updates once per point: the page hears of it at most every 30 ms, and always of a
        // new message, the window's opening and its closing.
        const auto now = std::chrono::steady_clock::now();
        // With the same message at 0, 10 and 40 ms, the updates at 0 and 40 are sent and the one
        // at 10 is left out; a new message at 10 would go out at once.
        const bool news = e.kind != objects::ProgressEvent::Kind::Update || e.message != lastMessage_;
        if (!news && now - lastProgressEvent_ < std::chrono::milliseconds(30)) return;
        lastProgressEvent_ = now;
        lastMessage_ = e.message;
        // Text that is not valid UTF-8 gets replacement characters; by default dump would throw,
        // here in the middle of a run.
        owner_.events_.Publish("progress", window.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    ViewSession& owner_;
    objects::HostSession session_;
    platform::ClassRegistration engine_ = xic::RegisterFastXicClass();
    std::shared_ptr<WebUi> web_;
    std::shared_ptr<run::RecordingUi> recorder_;
    const run::UiBackendScope uiScope_{recorder_};
    std::vector<Source> sources_;
    std::optional<RunRecord> run_;
    std::vector<std::shared_ptr<Reply>> pending_;
    uint64_t version_ = 0;
    std::string hint_;                          // beside the last run's error
    std::vector<std::string> notes_;            // of the last run
    std::map<const void*, std::string> about_;  // overlay pane -> its selection and settings
    std::map<const void*, RunRecord> madeBy_;   // overlay pane -> the run that made it
    std::map<const void*, json> xics_;          // the user's XIC pane -> its request and traces, for the page

public:
    std::atomic<bool> cancelAsked_{false};

private:
    fs::path exportDir_;
    std::string progressTitle_, lastMessage_;
    std::chrono::steady_clock::time_point lastProgressEvent_{};
};

ViewSession::ViewSession(FileCatalog catalog) : catalog_(std::move(catalog)) {
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    thread_ = std::thread([this, &ready] { Loop(ready); });
    try {
        // Waits until the thread has set queue_, state_ and the two JSON readers, so later calls
        // can use them without a lock. A failure in the thread is rethrown here.
        started.get();
    } catch (...) {
        // A throwing constructor gets no destructor call, and a std::thread destroyed while
        // joinable terminates the program, so the thread is joined first.
        Stop();
        throw;
    }
}

ViewSession::~ViewSession() {
    Stop();
}

void ViewSession::Loop(std::promise<void>& ready) {
    // Lives on this thread's stack, so the host's objects are created and destroyed on the thread
    // that uses them.
    std::optional<SessionState> state;
    try {
        queue_ = platform::CurrentThreadQueue();
        state.emplace(*this);
        // The published form and box outlive the thread's state: a late request still reads them.
        dialogJson_ = [ui = state->SharedUi()] { return ui->DialogJson(); };
        boxJson_ = [ui = state->SharedUi()] { return ui->MessageBoxJson(); };
        // Posted work reaches the state through this pointer, so it is set before the constructor
        // is told to go on.
        state_ = &*state;
    } catch (...) {
        ready.set_exception(std::current_exception());
        return;
    }
    ready.set_value();
    while (!stopping_) platform::PumpMessages();
    // Work posted meanwhile is dropped with the queue when the thread ends: its callers hear "ended".
    state_ = nullptr;
}

void ViewSession::Stop() {
    // Whoever comes second waits until the first has finished.
    std::call_once(stopped_, [this] {
        stopping_ = true;
        xicStop_.request_stop();
        // A run in progress ends at its next progress call; open dialogs and boxes close (WebUi).
        if (running_) objects::RequestInterrupt();
        events_.Close();
        if (thread_.joinable()) thread_.join();
    });
}

Answer ViewSession::Call(std::function<Answer(SessionState&)> work, bool refusedWhileRunning) {
    if (stopping_) return Answer::Error(503, "the viewer is ending");
    if (refusedWhileRunning && running_)
        return Answer::Error(409, "the script is running: wait for it to end, or cancel it");
    auto reply = std::make_shared<Reply>();
    std::future<Answer> answer = reply->promise.get_future();
    queue_->Post([this, reply, work = std::move(work), refusedWhileRunning] {
        SessionState& state = *state_;
        state.Begin(reply);
        Answer result;
        try {
            // Checked again here: a pick can reach the thread while a dialog of the run pumps its queue.
            if (refusedWhileRunning && running_)
                result = Answer::Error(409, "the script is running: wait for it to end, or cancel it");
            else
                result = work(state);
        } catch (const platform::ScriptError& e) {
            result = Answer::Error(400, "error " + std::to_string(e.Number()) + ": " + e.Description());
        } catch (const data::DataError& e) {
            // The page shows the sentence; the place is there as fields for a page that points at it.
            result = Answer::Json({{"error", e.what()}, {"fault", run::FaultJson(e.Fault())}}, 400);
        } catch (const std::exception& e) {
            result = Answer::Error(400, e.what());
        }
        state.Settle(reply, std::move(result));
    });
    if (answer.wait_for(CallTimeout) != std::future_status::ready)
        return Answer::Error(503, "the host is busy: try again");
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return Answer::Error(503, "the viewer is ending");
    }
}

std::string ViewSession::WorkspaceText(bool withPoints) const {
    // Read first: every state change comes before its event, so all that this id covers is in what follows.
    const uint64_t eventId = events_.LastId();
    bool running = false;
    std::string text = published_.Record(withPoints, running);
    json progress;
    {
        std::lock_guard lock(publishedMutex_);
        progress = progressWindow_;
    }
    const json dialog = dialogJson_ ? dialogJson_() : json(nullptr);
    const json box = boxJson_ ? boxJson_() : json(nullptr);
    // The record is one JSON object: the live fields join it before its closing brace.
    while (!text.empty() && text.back() != '}') text.pop_back();
    text.pop_back();
    if (text.size() > 1) text += ',';
    text += "\"running\":" + std::string(running ? "true" : "false");
    text += ",\"dialog\":" + dialog.dump(-1, ' ', false, json::error_handler_t::replace);
    text += ",\"messageBox\":" + box.dump(-1, ' ', false, json::error_handler_t::replace);
    text += ",\"progressWindow\":" + progress.dump(-1, ' ', false, json::error_handler_t::replace);
    // A page that has this answer can ignore the events up to this one.
    text += ",\"eventId\":" + std::to_string(eventId);
    text += '}';
    return text;
}

// An empty result means that `refusal` has been filled in and is to be returned as it is. On
// success the caller gets the canonical path, and this, not the text from the request, is what the
// session opens.
std::optional<std::string> ViewSession::Allowed(const json& body, const char* key, Answer& refusal) const {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        refusal = Answer::Error(400, std::string("'") + key + "' must be the path of a data file");
        return std::nullopt;
    }
    std::optional<std::string> path = catalog_.Resolve(it->get<std::string>());
    if (!path)
        refusal = Answer::Error(403, "'" + it->get<std::string>() +
                                         "' is not one of the files given to the viewer, nor inside its folders");
    return path;
}

Answer ViewSession::Files() const {
    FileCatalog::Listing listing = catalog_.List();
    return Answer::Json({{"files", std::move(listing.files)}, {"unshown", std::move(listing.unshown)}});
}

Answer ViewSession::FileInfo(const std::string& file) {
    Answer refusal;
    const std::optional<std::string> path = Allowed(json{{"file", file}}, "file", refusal);
    if (!path) return refusal;
    // Passes false because reading a file's description leaves the workspace alone, so it may
    // happen during a run.
    return Call([path = *path](SessionState& s) { return s.FileInfo(path); }, false);
}

Answer ViewSession::Open(const json& body) {
    Answer refusal;
    const std::optional<std::string> path = Allowed(body, "file", refusal);
    if (!path) return refusal;
    const std::optional<int32_t> sample = Integer(body, "sample", 1);
    const std::optional<int32_t> experiment = Integer(body, "experiment", 1);
    if (!sample || !experiment) return Answer::Error(400, "'sample' and 'experiment' must be whole numbers");
    // Values are captured, not the optionals or the body, because the work can outlast this call.
    return Call([path = *path, sample = *sample, experiment = *experiment](SessionState& s) {
        return s.Open(path, sample, experiment);
    });
}

Answer ViewSession::Select(const json& body) {
    const std::optional<double> start = Number(body, "start"), end = Number(body, "end");
    if (!start || !end) return Answer::Error(400, "'start' and 'end' must be finite numbers of minutes");
    const bool add = body.value("add", false);
    return Call([start = *start, end = *end, add](SessionState& s) { return s.Select(start, end, add); });
}

Answer ViewSession::Activate(const json& body) {
    // A missing position becomes -1, which SessionState::Activate refuses as a pane that does not
    // exist.
    const std::optional<int32_t> pane = Integer(body, "pane", -1);
    if (!pane) return Answer::Error(400, "'pane' must be a pane's position, from 0");
    return Call([pane = *pane](SessionState& s) { return s.Activate(pane, false); });
}

Answer ViewSession::ClosePane(const json& body) {
    const std::optional<int32_t> pane = Integer(body, "pane", -1);
    if (!pane) return Answer::Error(400, "'pane' must be a pane's position, from 0");
    return Call([pane = *pane](SessionState& s) { return s.Activate(pane, true); });
}

Answer ViewSession::Script(const json& body) {
    const auto name = body.find("name");
    if (name == body.end() || !name->is_string() || *name != "Pelmorix")
        return Answer::Error(404, "the Script menu has one item, 'Pelmorix'");
    const bool ctrl = body.value("ctrl", false), shift = body.value("shift", false);
    // Comes back when the run has begun, not when it has ended, because SessionState::Script
    // settles the waiting requests before it calls the component.
    return Call([ctrl, shift](SessionState& s) { return s.Script(ctrl, shift); });
}

Answer ViewSession::Dialog(const json& body) {
    static const std::map<std::string, platform::UiAction::Kind> verbs = {
        {"type", platform::UiAction::Kind::Type},     {"tick", platform::UiAction::Kind::Tick},
        {"untick", platform::UiAction::Kind::Untick}, {"pick", platform::UiAction::Kind::Pick},
        {"click", platform::UiAction::Kind::Click},   {"close", platform::UiAction::Kind::Close}};
    const auto verb = body.find("action");
    if (verb == body.end() || !verb->is_string() || !verbs.contains(verb->get<std::string>()))
        return Answer::Error(400, "'action' must be one of type, tick, untick, pick, click, close");
    platform::UiAction action;
    action.kind = verbs.at(verb->get<std::string>());
    if (action.kind != platform::UiAction::Kind::Close) {
        const auto control = body.find("control");
        if (control == body.end() || !control->is_string())
            return Answer::Error(400, "'" + verb->get<std::string>() + "' needs the name of a 'control'");
        action.control = control->get<std::string>();
    }
    if (action.kind == platform::UiAction::Kind::Type || action.kind == platform::UiAction::Kind::Pick) {
        const auto value = body.find("value");
        if (value == body.end() || !value->is_string())
            return Answer::Error(400, "'" + verb->get<std::string>() + "' needs a text 'value'");
        action.text = value->get<std::string>();
    }
    // A click carries the texts typed before it: they reach the form first, in the same call.
    std::vector<platform::UiAction> typed;
    if (const auto t = body.find("typed"); t != body.end() && action.kind == platform::UiAction::Kind::Click) {
        if (!t->is_object()) return Answer::Error(400, "'typed' must map control names to their texts");
        for (const auto& [control, text] : t->items()) {
            if (!text.is_string()) return Answer::Error(400, "'typed' must map control names to their texts");
            typed.push_back({platform::UiAction::Kind::Type, control, text.get<std::string>()});
        }
    }
    if (dialogJson_().is_null()) return Answer::Error(409, "no dialog is open");
    return Call(
        [action, typed](SessionState& s) {
            for (const platform::UiAction& t : typed)
                if (Answer a = s.Ui().Act(t); a.status != 200) return a;
            return s.Ui().Act(action);
        },
        false);
}

Answer ViewSession::MessageBox(const json& body) {
    // A missing button, or one that is not a text, counts as "OK".
    const std::string button =
        body.contains("button") && body["button"].is_string() ? body["button"].get<std::string>() : "OK";
    if (boxJson_().is_null()) return Answer::Error(409, "no message box is open");
    // Let through during a run for the same reason as a dialog's actions: the run waits for this
    // box.
    return Call([button](SessionState& s) { return s.Ui().DismissMessageBox(button); }, false);
}

Answer ViewSession::Cancel(const json&) {
    // After the run's end Cancel has nothing to stop: no error, and the run's result stands.
    std::unique_lock lock(runMutex_);
    const uint64_t ended = runsEnded_;
    if (!running_) return Answer::Json({{"cancelled", false}, {"why", "the run had already ended"}});
    // The user's interrupt: the run's next progress call fails with E_ABORT and the run ends quietly. The
    // answer waits for the end, so that it says whether the run took the interrupt or finished first.
    if (state_) state_->cancelAsked_ = true;
    objects::RequestInterrupt();
    // A dialog of the run may hold it for as long as the user likes: then the interrupt stands, and the run
    // ends quietly at its next progress call.
    if (!runEnded_.wait_for(lock, CancelWait, [&] { return runsEnded_ != ended; }))
        return Answer::Json({{"cancelled", true}, {"pending", true}});
    if (lastRunCancelled_) return Answer::Json({{"cancelled", true}});
    return Answer::Json({{"cancelled", false}, {"why", "the run had already finished: its result stands"}});
}

Answer ViewSession::Workspace(bool withPoints) const {
    return {200, WorkspaceText(withPoints), JsonType, {}};
}

Answer ViewSession::Traces(const std::string& pane, const std::string& version) const {
    int64_t index = -1;
    try {
        index = std::stoll(pane);
    } catch (const std::exception&) {
        return Answer::Error(400, "'pane' must be a pane's position, from 0");
    }
    return published_.Traces(index, version);
}

Answer ViewSession::Spectrum(const json& query) {
    const std::optional<double> minutes = Number(query, "time");
    if (!minutes) return Answer::Error(400, "'time' must be a finite number of minutes");
    std::optional<int32_t> pane;
    // Without "pane" the active pane is meant. A "pane" of null is different: it becomes -1 and is
    // refused as a pane that does not exist.
    if (query.contains("pane")) {
        pane = Integer(query, "pane", -1);
        if (!pane) return Answer::Error(400, "'pane' must be a pane's position, from 0");
    }
    return Call([pane, minutes](SessionState& s) { return s.Spectrum(pane, *minutes); });
}

Answer ViewSession::Xic(const json& body) {
    Answer refusal;
    const std::optional<xic::XicQuery> query = XicQueryFrom(body, catalog_, refusal);
    if (!query) return refusal;
    if (stopping_) return Answer::Error(503, "the viewer is ending");
    struct Extracting {
        std::atomic<int>& count;
        explicit Extracting(std::atomic<int>& c) : count(c) { ++count; }
        ~Extracting() { --count; }
    } extracting(xicExtracting_);
    if (running_) return Answer::Error(409, "the script is running: wait for it to end, or cancel it");
    xic::XicAnswer answer;
    {
        std::lock_guard lock(xicMutex_);
        xic::XicCallbacks callbacks;
        callbacks.stop = xicStop_.get_token();
        try {
            answer = xic::RunXicQuery(*query, callbacks);
        } catch (const std::invalid_argument& e) {
            return Answer::Error(400, e.what());  // a refused HALVORIN_XIC_THREADS
        }
        // A file refused for its size says so in its error; the refusal is no later run's.
        objects::TakeMemoryRefusal();
    }
    if (answer.stopped) return Answer::Error(503, "the viewer is ending");
    return Call([query = *query, answer = std::move(answer)](SessionState& s) { return s.AddXicPane(query, answer); });
}

Answer ViewSession::Export(const std::string& format, const std::string& file) {
    if (!run::FindOutputFormat(format))
        return Answer::Error(400, "the workspace exports as " + run::OutputFormatList() + ", not '" + format + "'");
    const auto formats = run::OutputFormats();
    if (!file.empty() && std::none_of(formats.begin(), formats.end(),
                                      [&](const run::OutputFormat& f) { return f.name == format && f.file == file; }))
        return Answer::Error(400, "the format '" + format + "' writes no file '" + file + "'");
    return Call([format, file](SessionState& s) { return s.Export(format, file); });
}

}  // namespace halvorin::view
