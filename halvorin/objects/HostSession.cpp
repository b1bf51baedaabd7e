/*
 * Runs one host session: it offers the creatable classes and the application object, opens source
 * panes, holds data files open, and records the workspace. The constructor builds the class list
 * first and registers from it only where the options ask for that. The progress log is shared
 * between the session and the progress window factory, so Snapshot can report what the windows
 * logged. Panes live in the application's workspace, which OpenSourcePane adds to and Snapshot
 * reads.
 */
#include "halvorin/objects/HostSession.h"

#include "halvorin/objects/ChromatogramDataObject.h"
#include "halvorin/objects/ComponentBoundary.h"
#include "halvorin/objects/Interrupt.h"
#include "halvorin/objects/SpectrumDataObject.h"
#include "host/Identifiers.h"

namespace halvorin::objects {

using platform::MakeObject;
using platform::Ref;

namespace {

// Progress windows report into the session's log, so the factory carries it.
class ProgressWindowFactory : public platform::Object<platform::ClassFactory> {
public:
    explicit ProgressWindowFactory(std::shared_ptr<ProgressLog> log) : log_(std::move(log)) {}
    platform::Status CreateInstance(const platform::Guid& iid, platform::Unknown** result,
                                    platform::ErrorInfo* error) noexcept override {
        // CreateInstance is noexcept, so a failure while making the window, or an interface it
        // lacks, has to leave as a status and error info rather than as an exception.
        return platform::CallGuarded(
            [&] {
                auto window = MakeObject<ProgressWindowObject>(log_);
                *result = window->QueryInterface(iid);
                if (!*result) throw platform::StandardError(platform::errors::TypeMismatch);
            },
            error, "");
    }
    platform::Status LockServer(bool) noexcept override { return platform::status::Ok; }

private:
    std::shared_ptr<ProgressLog> log_;
};

// Copies what a trace shows into a plain record. A series of this host is recognised by its
// HostSeries interface and gives its kind and whole vectors; another maker's series is read point
// by point and leaves the record's kind at its default. A trace without data gives a record
// without points.
TraceRecord RecordOf(const TraceObject& trace, PointsInRecord points) {
    TraceRecord record;
    record.title = trace.TitleText();
    record.mode = trace.Mode();
    for (const auto& label : trace.LabelStates()) record.labels.push_back({label.text, label.x, label.y, label.style});
    const Ref<host::DataSeries>& data = trace.Data();
    if (Ref<HostSeries> own = data.TryAs<HostSeries>()) {
        record.kind = own->Origin().kind;
        // The range is recorded for extracted chromatograms only; with other kinds the field stays
        // as it was initialised.
        if (record.kind == SeriesKind::Extracted) record.xicRangeAmu = own->Origin().xicRange;
        // Shared takes the series' own vectors by pointer and fills sharedXMinutes and sharedY;
        // otherwise the points are copied into xMinutes and y. A reader of the record has to look
        // at the pair that matches the option.
        if (points == PointsInRecord::Shared) {
            record.sharedXMinutes = own->Points().SharedX();
            record.sharedY = own->Points().SharedY();
        } else {
            record.xMinutes = own->Points().X();
            record.y = own->Points().Y();
        }
    } else if (data) {
        // A series of another maker: read through its interface.
        const int32_t count = data->PointCount();
        // The series interface counts points from 1, so three points are read as 1, 2 and 3.
        for (int32_t i = 1; i <= count; ++i) {
            record.xMinutes.push_back(data->XValue(i));
            record.y.push_back(data->YValue(i));
        }
    }
    record.isAnalog = record.kind == SeriesKind::Analog;
    return record;
}

}  // namespace

// The pointer leads into this record's panes, so it is good only while the record lives and that
// list is unchanged. Null means that no pane was active.
const PaneRecord* WorkspaceRecord::ActivePane() const noexcept {
    for (const auto& pane : panes)
        if (pane.active) return &pane;
    return nullptr;
}

HostSession::HostSession(SessionOptions options)
    : options_(options), progress_(std::make_shared<ProgressLog>()), application_(MakeObject<ApplicationObject>()) {
    // An interrupt left from before this session is not meant for it.
    ClearInterrupt();
    classes_.push_back({host::clsid::ChromatogramData, std::string(host::progid::ChromatogramData),
                        MakeObject<platform::SimpleFactory<ChromatogramDataObject>>()});
    classes_.push_back({host::clsid::SpectrumData, std::string(host::progid::SpectrumData),
                        MakeObject<platform::SimpleFactory<SpectrumDataObject>>()});
    classes_.push_back({host::clsid::ProgressWindow, std::string(host::progid::ProgressWindow),
                        MakeObject<ProgressWindowFactory>(progress_)});
    // Runs after the built-in classes are all listed. Registration gets the factory as the
    // component should see it, while classes_ keeps the plain one for use inside the host.
    if (options_.registerClasses)
        for (const auto& creatable : classes_)
            registrations_.emplace_back(creatable.clsid, creatable.progId, FactoryForComponent(creatable.factory));
    if (options_.registerApplication)
        running_ =
            platform::ActiveObjectRegistration(std::string(host::progid::Application), ForComponent(application_));
}

HostSession::~HostSession() = default;

void HostSession::AddCreatableClass(CreatableClass creatable) {
    // Registered before the move below, which empties `creatable`.
    if (options_.registerClasses)
        registrations_.emplace_back(creatable.clsid, creatable.progId, FactoryForComponent(creatable.factory));
    classes_.push_back(std::move(creatable));
}

// Holding a path again replaces the earlier entry, so a file that changed on disk is held in its
// present state. The reference points into heldFiles_ and ends when ReleaseFile erases that path.
const SourceFile& HostSession::HoldFile(const std::string& path) {
    SourceFile source = SourceFile::Open(path);  // the open file, or the file as it is now on disk
    return heldFiles_.insert_or_assign(path, std::move(source)).first->second;
}

void HostSession::ReleaseFile(const std::string& path) {
    // The session's own hold goes first, then the cache entry. A path that is not held leaves the
    // cache alone, so releasing twice does no more than releasing once.
    if (heldFiles_.erase(path) > 0) data::RemoveFromCache(path);
}

std::vector<std::string> HostSession::HeldFiles() const {
    std::vector<std::string> paths;
    for (const auto& entry : heldFiles_) paths.push_back(entry.first);
    return paths;
}

// The steps that can fail on the file, opening and loading, come before the pane exists, so a bad
// path or sample leaves the workspace as it was. The pane joins the workspace last, complete with
// selections and trace, and becomes the active one.
Ref<PaneObject> HostSession::OpenSourcePane(const std::string& path, int32_t sample, int32_t experiment,
                                            const std::vector<Selection>& selectionsMinutes, TicSums sums) {
    auto data = MakeObject<ChromatogramDataObject>();
    data->SetDataFile(path);
    data->LoadTotalIonChromatogram(sample, 1, experiment);
    // The result is dropped on purpose: reading Y makes the pending intensities be summed now, so
    // a decoding error shows up here and not at some later read.
    if (sums == TicSums::AtOnce) data->Points().Y();
    HoldFile(path);
    auto pane = MakeObject<PaneObject>();
    for (const auto& range : selectionsMinutes) pane->AddSelection(range.startMinutes, range.endMinutes);
    pane->AppendTrace(data);
    Workspace().AppendPane(pane);
    return pane;
}

// Walks the panes in workspace order, so the record lists them from top to bottom. The active pane
// is fetched once and compared by reference, which marks at most one record as active.
WorkspaceRecord HostSession::Snapshot(PointsInRecord points) const {
    WorkspaceRecord record;
    const WorkspaceObject& workspace = Workspace();
    const Ref<PaneObject> active = workspace.ActivePane();
    for (const auto& pane : workspace.Panes()) {
        PaneRecord paneRecord;
        paneRecord.active = pane == active;
        paneRecord.selections = pane->SelectionRanges();
        for (const auto& trace : pane->TraceObjects()) paneRecord.traces.push_back(RecordOf(*trace, points));
        paneRecord.axisMinimumMinutes = pane->axisMinimumMinutes;
        paneRecord.axisMaximumMinutes = pane->axisMaximumMinutes;
        paneRecord.updatesEnabledCalls = pane->UpdateCalls();
        paneRecord.refreshCount = pane->RefreshCount();
        record.panes.push_back(std::move(paneRecord));
    }
    record.progress = progress_->Events();
    return record;
}

}  // namespace halvorin::objects
